/* An operating-system file drag on an X display, for end-to-end tests: an
 * XDND (version 5) source that offers files as "text/uri-list" and moves the
 * real pointer (XTest) while it talks to whatever window is under it.
 *
 *   xdnd-drag [--from X,Y] --to X,Y [--steps N] [--step-ms MS]
 *             [--target deepest|topmost] [--wait-stdin] [--hover-ms MS]
 *             [--no-drop] FILE...
 *   xdnd-drag ... --text TEXT
 *
 * The pointer moves from --from to --to in --steps steps. It then hovers,
 * sending a position every 50 ms and looking for the window under the
 * pointer again each time (so a window that appears under a resting drag
 * receives it, as with a real drag), until --hover-ms has passed or, with
 * --wait-stdin, until a line "drop" (or "leave") is read from standard input.
 * Then it drops (or leaves) and waits up to 10 s for XdndFinished.
 *
 * --text offers TEXT itself, as its bytes stand, as plain text first and as
 * a URI list last, as a browser offers a dragged link: a web view takes it
 * for a file drag, a JUCE window picks the first type it knows, the text.
 *
 * --target deepest sends to the innermost XDND-aware window under the
 * pointer (an embedded web view's own window); topmost to the outermost one.
 *
 * Lines on standard output: "target 0x... version V", "status 0x... accept A",
 * "selection TYPE", "leave 0x...", "drop 0x...", "finished 0x... accepted A",
 * "no-target", "timeout". Exit status 0 when a drop was finished and
 * accepted (or, with --no-drop, when the drag was left), 1 otherwise. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static Display* dpy;
static Window root, source;
static Atom aAware, aProxy, aEnter, aPosition, aStatus, aLeave, aDrop, aFinished, aSelection, aTypeList, aActionCopy;
static Atom aUriList, aTextPlain, aUtf8;
static char* uriList;
static size_t uriListLength;
/* What the drag offers: files as a URI list (also as text), or only text. */
static Atom offered[3];
static int numOffered;

static double nowMs (void)
{
    struct timeval tv;
    gettimeofday (&tv, NULL);
    return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static int awareVersion (Window w)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    int version = -1;

    if (XGetWindowProperty (dpy, w, aAware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
        && data != NULL && format == 32 && count == 1)
        version = (int) *(unsigned long*) data;

    if (data != NULL)
        XFree (data);
    return version;
}

/* The XDND-aware window under (x, y): the innermost or the outermost one. */
static Window findTarget (int x, int y, int deepest, int* version)
{
    Window w = root, found = None;
    int foundVersion = -1;

    for (;;)
    {
        int cx, cy;
        Window child = None;

        if (! XTranslateCoordinates (dpy, root, w, x, y, &cx, &cy, &child) || child == None)
            break;

        w = child;
        int v = awareVersion (w);
        if (v >= 3 && w != source)
        {
            found = w;
            foundVersion = v;
            if (! deepest)
                break;
        }
    }

    *version = foundVersion;
    return found;
}

static void sendClient (Window to, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent e;
    memset (&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent (dpy, to, False, NoEventMask, &e);
    XFlush (dpy);
}

static Window target = None;
static int targetVersion = 0;
static int finished = 0, finishedAccepted = 0;

static void answerSelection (const XSelectionRequestEvent* req)
{
    XEvent reply;
    memset (&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = req->requestor;
    reply.xselection.selection = req->selection;
    reply.xselection.target = req->target;
    reply.xselection.time = req->time;
    reply.xselection.property = None;

    Atom property = req->property != None ? req->property : req->target;

    int isOffered = 0;
    for (int i = 0; i < numOffered; ++i)
        isOffered |= req->target == offered[i];

    if (isOffered)
    {
        XChangeProperty (dpy, req->requestor, property, req->target, 8, PropModeReplace,
                         (const unsigned char*) uriList, (int) uriListLength);
        reply.xselection.property = property;
    }
    else if (req->target == XInternAtom (dpy, "TARGETS", False))
    {
        XChangeProperty (dpy, req->requestor, property, XA_ATOM, 32, PropModeReplace, (const unsigned char*) offered, numOffered);
        reply.xselection.property = property;
    }

    char* name = XGetAtomName (dpy, req->target);
    printf ("selection %s\n", name != NULL ? name : "?");
    fflush (stdout);
    if (name != NULL)
        XFree (name);

    XSendEvent (dpy, req->requestor, False, NoEventMask, &reply);
    XFlush (dpy);
}

static void pump (double forMs)
{
    const double until = nowMs() + forMs;

    for (;;)
    {
        while (XPending (dpy) > 0)
        {
            XEvent e;
            XNextEvent (dpy, &e);

            if (e.type == SelectionRequest)
                answerSelection (&e.xselectionrequest);
            else if (e.type == ClientMessage && e.xclient.message_type == aStatus)
            {
                printf ("status 0x%lx accept %ld\n", (unsigned long) e.xclient.data.l[0], e.xclient.data.l[1] & 1);
                fflush (stdout);
            }
            else if (e.type == ClientMessage && e.xclient.message_type == aFinished)
            {
                finished = 1;
                /* Version 2+ targets say whether they took the drop; older ones always did. */
                finishedAccepted = targetVersion >= 5 ? (int) (e.xclient.data.l[1] & 1) : 1;
                printf ("finished 0x%lx accepted %d\n", (unsigned long) e.xclient.data.l[0], finishedAccepted);
                fflush (stdout);
            }
        }

        const double left = until - nowMs();
        if (left <= 0)
            return;

        struct pollfd p = { ConnectionNumber (dpy), POLLIN, 0 };
        poll (&p, 1, left > 10 ? 10 : (int) left + 1);
    }
}

static void moveTo (int x, int y, int deepest)
{
    XTestFakeMotionEvent (dpy, -1, x, y, CurrentTime);
    XFlush (dpy);

    int version = -1;
    Window w = findTarget (x, y, deepest, &version);

    if (w != target)
    {
        if (target != None)
        {
            sendClient (target, aLeave, 0, 0, 0, 0);
            printf ("leave 0x%lx\n", (unsigned long) target);
        }

        target = w;
        targetVersion = version > 5 ? 5 : version;

        if (target != None)
        {
            /* Bit 0: more than three types, read them from XdndTypeList. */
            sendClient (target, aEnter, ((long) targetVersion << 24), (long) offered[0],
                        numOffered > 1 ? (long) offered[1] : 0L, numOffered > 2 ? (long) offered[2] : 0L);
            printf ("target 0x%lx version %d\n", (unsigned long) target, targetVersion);
        }
        fflush (stdout);
    }

    if (target != None)
        sendClient (target, aPosition, 0, ((long) x << 16) | (y & 0xffff), CurrentTime, (long) aActionCopy);
}

static int parsePoint (const char* text, int* x, int* y)
{
    return sscanf (text, "%d,%d", x, y) == 2;
}

static char* fileUri (const char* path)
{
    char absolute[4096];
    if (realpath (path, absolute) == NULL)
        snprintf (absolute, sizeof absolute, "%s", path);

    size_t n = strlen (absolute);
    char* out = malloc (n * 3 + 16);
    char* o = out + sprintf (out, "file://");

    for (const unsigned char* p = (const unsigned char*) absolute; *p != 0; ++p)
    {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr ("/-_.~", *p) != NULL)
            *o++ = (char) *p;
        else
            o += sprintf (o, "%%%02X", *p);
    }
    *o = 0;
    return out;
}

int main (int argc, char** argv)
{
    int fromX = 5, fromY = 5, toX = -1, toY = -1, steps = 20, stepMs = 30, deepest = 1, waitStdin = 0, drop = 1;
    double hoverMs = 1000;
    int firstFile = argc;
    const char* text = NULL;

    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";

        if (strcmp (a, "--from") == 0 && parsePoint (v, &fromX, &fromY)) ++i;
        else if (strcmp (a, "--to") == 0 && parsePoint (v, &toX, &toY)) ++i;
        else if (strcmp (a, "--steps") == 0) { steps = atoi (v); ++i; }
        else if (strcmp (a, "--step-ms") == 0) { stepMs = atoi (v); ++i; }
        else if (strcmp (a, "--hover-ms") == 0) { hoverMs = atof (v); ++i; }
        else if (strcmp (a, "--target") == 0) { deepest = strcmp (v, "topmost") != 0; ++i; }
        else if (strcmp (a, "--wait-stdin") == 0) waitStdin = 1;
        else if (strcmp (a, "--no-drop") == 0) drop = 0;
        else if (strcmp (a, "--text") == 0 && i + 1 < argc) { text = v; ++i; }
        else if (strncmp (a, "--", 2) == 0) { fprintf (stderr, "xdnd-drag: unknown option %s\n", a); return 2; }
        else { firstFile = i; break; }
    }

    if (toX < 0 || (firstFile >= argc && text == NULL))
    {
        fprintf (stderr, "usage: xdnd-drag [--from X,Y] --to X,Y [options] FILE...\n");
        return 2;
    }

    dpy = XOpenDisplay (NULL);
    if (dpy == NULL)
    {
        fprintf (stderr, "xdnd-drag: cannot open display\n");
        return 2;
    }

    int ev, er, major, minor;
    if (! XTestQueryExtension (dpy, &ev, &er, &major, &minor))
    {
        fprintf (stderr, "xdnd-drag: the display has no XTest\n");
        return 2;
    }

    root = DefaultRootWindow (dpy);
    aAware = XInternAtom (dpy, "XdndAware", False);
    aProxy = XInternAtom (dpy, "XdndProxy", False);
    aEnter = XInternAtom (dpy, "XdndEnter", False);
    aPosition = XInternAtom (dpy, "XdndPosition", False);
    aStatus = XInternAtom (dpy, "XdndStatus", False);
    aLeave = XInternAtom (dpy, "XdndLeave", False);
    aDrop = XInternAtom (dpy, "XdndDrop", False);
    aFinished = XInternAtom (dpy, "XdndFinished", False);
    aSelection = XInternAtom (dpy, "XdndSelection", False);
    aTypeList = XInternAtom (dpy, "XdndTypeList", False);
    aActionCopy = XInternAtom (dpy, "XdndActionCopy", False);
    aUriList = XInternAtom (dpy, "text/uri-list", False);
    aTextPlain = XInternAtom (dpy, "text/plain", False);
    aUtf8 = XInternAtom (dpy, "UTF8_STRING", False);

    offered[0] = aUriList;
    offered[1] = aTextPlain;
    offered[2] = aUtf8;
    numOffered = 3;

    /* The list the targets read: one URI per line, CR LF after each. */
    size_t capacity = 1;
    for (int i = firstFile; i < argc; ++i)
        capacity += strlen (argv[i]) * 3 + 64 + 4096;
    uriList = malloc (capacity);
    uriList[0] = 0;
    for (int i = firstFile; i < argc; ++i)
    {
        char* uri = fileUri (argv[i]);
        strcat (uriList, uri);
        strcat (uriList, "\r\n");
        free (uri);
    }
    uriListLength = strlen (uriList);

    if (text != NULL)
    {
        free (uriList);
        uriList = strdup (text);
        uriListLength = strlen (uriList);
        offered[0] = aTextPlain;
        offered[1] = aUtf8;
        offered[2] = aUriList;
    }

    source = XCreateWindow (dpy, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, NULL);
    XChangeProperty (dpy, source, aTypeList, XA_ATOM, 32, PropModeReplace, (const unsigned char*) offered, numOffered);
    XSetSelectionOwner (dpy, aSelection, source, CurrentTime);
    if (XGetSelectionOwner (dpy, aSelection) != source)
    {
        fprintf (stderr, "xdnd-drag: could not own XdndSelection\n");
        return 2;
    }

    XTestFakeMotionEvent (dpy, -1, fromX, fromY, CurrentTime);
    XFlush (dpy);
    pump (100);

    for (int s = 1; s <= steps; ++s)
    {
        moveTo (fromX + (toX - fromX) * s / steps, fromY + (toY - fromY) * s / steps, deepest);
        pump (stepMs);
    }

    if (waitStdin)
    {
        printf ("hovering\n");
        fflush (stdout);
    }

    /* Hover: keep the drag alive and follow window changes under the pointer. */
    const double hoverUntil = nowMs() + hoverMs;
    char line[64] = "";
    size_t lineLength = 0;
    for (;;)
    {
        moveTo (toX, toY, deepest);
        pump (50);

        if (waitStdin)
        {
            struct pollfd p = { 0, POLLIN, 0 };
            if (poll (&p, 1, 0) > 0)
            {
                char c;
                ssize_t n = read (0, &c, 1);
                if (n <= 0)
                    break;
                if (c == '\n')
                {
                    line[lineLength] = 0;
                    if (strcmp (line, "leave") == 0)
                        drop = 0;
                    break;
                }
                if (lineLength + 1 < sizeof line)
                    line[lineLength++] = c;
            }
        }
        else if (nowMs() >= hoverUntil)
            break;
    }

    if (target == None)
    {
        printf ("no-target\n");
        return 1;
    }

    if (! drop)
    {
        sendClient (target, aLeave, 0, 0, 0, 0);
        printf ("leave 0x%lx\n", (unsigned long) target);
        fflush (stdout);
        pump (200);
        return 0;
    }

    sendClient (target, aDrop, 0, CurrentTime, 0, 0);
    printf ("drop 0x%lx\n", (unsigned long) target);
    fflush (stdout);

    const double until = nowMs() + 10000;
    while (! finished && nowMs() < until)
        pump (20);

    if (! finished)
    {
        printf ("timeout\n");
        return 1;
    }

    pump (100);
    return finishedAccepted ? 0 : 1;
}
