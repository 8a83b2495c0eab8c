/*
 * Tests the loopback listener that receives a browser sign-in redirect: parsing of the request
 * line, the bounded head reader, the HTML reply page, and the begin, poll and cancel bridge calls
 * of NativeBridgeSession. The lifecycle tests drive the running server with raw StreamingSocket
 * requests and with curl and python3 child processes, and read LogCapture lines to learn when
 * connections were accepted. SignInSession injects the listener's clock through
 * ExternalAuthCallbackServer::Options, so expiry is reached by changing a number instead of
 * waiting. After a callback, a cancel or an expiry the port must stop accepting, which
 * eventuallyRefuses polls for.
 */
#include "ExternalAuthCallbackServer.h"
#include "NativeBridgeSession.h"
#include "bridge/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>

using namespace varnel;
using varnel::test::LogCapture;
using varnel::test::toJson;

namespace
{
// Message on the 400 page when the request could not be read as a GET with a usable target.
constexpr const char* notValid = "The browser callback request was not valid.";
// Message on the 400 page when the request was readable but its path or state does not match the
// current attempt.
constexpr const char* noMatch = "The browser callback did not match this sign-in request.";

juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// A reply split at the first blank line; status stays 0 when nothing usable arrived.
struct HttpReply
{
    int status = 0;
    juce::String head, body;
    bool closed = false; // the server closed the connection (rather than the read window ending)

    // Matches the name case-insensitively at the start of each head line and returns the trimmed
    // value of the first match, or an empty string.
    juce::String header (const juce::String& name) const
    {
        for (const auto& line : juce::StringArray::fromLines (head))
            if (line.startsWithIgnoreCase (name + ":"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();

        return {};
    }
};

// The status is the number after the first space of the status line, so "HTTP/1.1 400 Bad Request"
// gives 400 and an empty reply gives 0.
HttpReply parseReply (const juce::String& raw)
{
    HttpReply reply;
    reply.head = raw.upToFirstOccurrenceOf ("\r\n\r\n", false, false);
    reply.body = raw.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    reply.status = reply.head.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    return reply;
}

/** Reads until the server closes the connection, for 6 s at most. */
HttpReply readUntilClosed (juce::StreamingSocket& socket)
{
    // Waits in 200 ms slices so the deadline is checked between them; a timeout or socket error
    // just goes round again.
    juce::MemoryBlock received;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + 6000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (socket.waitUntilReady (true, 200) != 1)
            continue;

        const auto n = socket.read (buffer, sizeof (buffer), false);

        // A read of zero or fewer bytes means the server closed the connection, and what arrived
        // so far is the whole reply.
        if (n <= 0)
        {
            auto reply = parseReply (received.toString());
            reply.closed = true;
            return reply;
        }

        received.append (buffer, static_cast<size_t> (n));
    }

    // The deadline passed with the connection still open; closed stays false, which tells a held
    // connection from a closed one.
    return parseReply (received.toString());
}

/** Sends bytes as they are over a plain socket and reads until the server closes. */
HttpReply sendRaw (int port, const juce::String& request)
{
    juce::StreamingSocket socket;

    // A refused connection gives an empty reply with status 0.
    if (! socket.connect ("127.0.0.1", port, 2000))
        return {};

    // An empty request sends nothing at all, leaving the server to end the connection on its own
    // read deadline.
    if (request.isNotEmpty())
        socket.write (request.toRawUTF8(), static_cast<int> (request.getNumBytesAsUTF8()));

    return readUntilClosed (socket);
}

juce::String runProcess (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return {};

    // Collects all output before waiting for exit; if the tool cannot start, the empty result
    // makes parseReply give status 0.
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

/** A real browser-like client: curl, printing the response head and body. */
HttpReply fetchWithCurl (const juce::String& url)
{
    // --include puts the response head before the body, in the form parseReply splits.
    return parseReply (runProcess ({ "curl", "--silent", "--include", "--max-time", "8", url }));
}

/** Python's http.client, which reads exactly Content-Length bytes of the body. */
juce::String fetchWithPython (int port, const juce::String& target)
{
    // Prints the status, the declared Content-Length and the number of body bytes actually read,
    // separated by spaces.
    return runProcess ({ "python3", "-c", "import http.client, sys\n"
                                          "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=8)\n"
                                          "c.request('GET', sys.argv[2])\n"
                                          "r = c.getresponse()\n"
                                          "print(r.status, r.getheader('Content-Length'), len(r.read()))\n",
                         juce::String (port),
                         target });
}

bool acceptsConnections (const juce::String& address, int port)
{
    juce::StreamingSocket socket;
    return socket.connect (address, port, 500);
}

// Tries for about 5 s, 50 ms apart, because the port closes some time after the reply rather than
// at once.
bool eventuallyRefuses (int port)
{
    for (int i = 0; i < 100; ++i)
    {
        if (! acceptsConnections ("127.0.0.1", port))
            return true;

        juce::Thread::sleep (50);
    }

    return false;
}

juce::var idPayload (const juce::String& requestId)
{
    // The var takes over the reference-counted DynamicObject.
    auto* object = new juce::DynamicObject();
    object->setProperty ("requestId", requestId);
    return juce::var (object);
}

/** A session whose sign-in clock the test sets. The log capture is declared
    first so it outlives the session and every listener thread it starts. */
struct SignInSession
{
    LogCapture log;
    // Every expiry decision reads this value, so tests move time by adding to it; declared before
    // the session so it outlives the listener threads that read it.
    std::atomic<juce::int64> now { 1700000000000 };
    NativeBridgeSession session { juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3" };

    SignInSession()
    {
        ExternalAuthCallbackServer::Options options;
        options.currentTimeMillis = [this]
        { return now.load(); };
        session.setExternalAuthCallbackOptions (options);
    }

    // Keeps the id, state, redirect URI and port of the latest attempt; each call starts a new
    // attempt that replaces the previous one.
    juce::var begin()
    {
        auto response = session.handleBridgeCall ("beginExternalAuthCallback", {});
        requestId = response["requestId"].toString();
        state = response["state"].toString();
        redirectUri = response["redirectUri"].toString();
        port = juce::URL (redirectUri).getPort();
        return response;
    }

    juce::var poll (const juce::String& id) { return session.handleBridgeCall ("pollExternalAuthCallback", idPayload (id)); }
    juce::var poll() { return poll (requestId); }

    // A target on the callback path with the given query; request_id is present only if the query
    // carries it.
    juce::String callbackTarget (const juce::String& query) const { return juce::String (authCallbackPath) + "?" + query; }

    juce::String requestId, state, redirectUri;
    int port = -1;
};

// The smallest request the listener accepts: a request line and a Host header, ended by a blank
// line.
juce::String get (const juce::String& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}
} // namespace

//==============================================================================
TEST (ExternalAuthCallbackRequest, TargetIsTakenOnlyFromAWellFormedGet)
{
    // Only uppercase GET followed by exactly one space is accepted, and the version may be left
    // off. Absolute http or https targets are cut to path and query whatever the host, a doubled
    // leading slash collapses, and an absolute URL with no path gives "/". Tabs, double spaces,
    // relative paths, "*", a bare GET and a head starting with a line break give an empty target.
    const std::pair<const char*, const char*> cases[] {
        { "GET /varnel-vst/auth/callback?state=a&x=%20 HTTP/1.1\r\nHost: h\r\n\r\n", "/varnel-vst/auth/callback?state=a&x=%20" },
        { "  GET /x HTTP/1.1  \r\n\r\n", "/x" },
        { "GET /only-two-pieces", "/only-two-pieces" },
        { "GET http://127.0.0.1:5000/varnel-vst/auth/callback?state=s HTTP/1.1", "/varnel-vst/auth/callback?state=s" },
        { "GET HTTPS://elsewhere.example//deep/path?q=1 HTTP/1.1", "/deep/path?q=1" },
        { "GET http://127.0.0.1:5000 HTTP/1.1", "/" },
        { "POST /varnel-vst/auth/callback?state=s HTTP/1.1", "" },
        { "get /x HTTP/1.1", "" },
        { "GET  /x HTTP/1.1", "" },
        { "GET\t/x HTTP/1.1", "" },
        { "GET x/y HTTP/1.1", "" },
        { "GET * HTTP/1.1", "" },
        { "GET", "" },
        { "", "" },
        { "\r\nGET /x HTTP/1.1\r\n", "" },
    };

    for (const auto& [head, expected] : cases)
        EXPECT_EQ (extractRequestTarget (head), juce::String (expected)) << juce::String (head).quoted();
}

// append returns true once the head is complete: the blank line has arrived or the size limit is
// reached.
TEST (ExternalAuthCallbackRequest, HeadReaderStopsAtTheBlankLineOrTheLimitAndKeepsCharactersWhole)
{
    {
        // Bytes are joined across calls before decoding, so a character split between two reads
        // comes out whole.
        RequestHeadReader reader; // the blank line and a two-byte character both split between reads
        EXPECT_FALSE (reader.append ("GET /\xc3", 6));
        EXPECT_FALSE (reader.append ("\xa9 HTTP/1.1\r\n\r", 13));
        EXPECT_TRUE (reader.append ("\n", 1));
        EXPECT_EQ (reader.getHead(), juce::String::fromUTF8 ("GET /\xc3\xa9 HTTP/1.1\r\n\r\n"));
    }
    {
        RequestHeadReader reader;
        // 16 * 1023 = 16368 bytes stays below the 16384 limit and 17 * 1023 = 17391 reaches it;
        // the head keeps all of the last chunk rather than cutting it at the limit.
        const std::string filler (1023, 'a');
        auto chunks = 0;

        while (! reader.append (filler.data(), filler.size()))
            ++chunks;

        EXPECT_EQ (chunks + 1, 17); // 16 chunks stay under 16384 bytes, the 17th reaches it
        EXPECT_EQ (reader.getHead().length(), 17 * 1023);
    }
    // Not UTF-8, or a NUL: such bytes can never be part of a valid target.
    const std::pair<std::string, const char*> malformed[] {
        { std::string ("GET /\xff\x00x HTTP/1.1\r\n\r\n", 21), "GET /??x HTTP/1.1\r\n\r\n" },
        { "GET /\xdc\xdc\xe0\xe0\xe0 HTTP/1.1\r\n\r\n", "GET /????? HTTP/1.1\r\n\r\n" }, // leads without continuations
        { "GET /\xc0\xaf\xed\xa0\x80 HTTP/1.1\r\n\r\n", "GET /????? HTTP/1.1\r\n\r\n" }, // overlong, surrogate
        { "GET /\xe2\x82 HTTP/1.1\r\n\r\n", "GET /?? HTTP/1.1\r\n\r\n" }, // cut short
    };

    // Each byte that is not part of valid UTF-8, and each NUL, becomes one "?", and the rest of
    // the line is kept.
    for (const auto& [bytes, expected] : malformed)
    {
        RequestHeadReader reader;
        reader.append (bytes.data(), bytes.size());
        EXPECT_EQ (reader.getHead(), expected);
    }
}

TEST (ExternalAuthCallbackRequest, ResponseHeadDescribesItsPage)
{
    for (const auto code : { 200, 400 })
    {
        // Both texts carry HTML-special and non-ASCII characters, to check the escaping and the
        // byte count.
        const auto response = buildAuthCallbackHttpResponse (code, utf8 ("Signé <in>"), utf8 ("Zurück & \"fertig\""));
        const auto reply = parseReply (response);

        EXPECT_TRUE (response.startsWith (code == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n"));
        EXPECT_EQ (reply.header ("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ (reply.header ("Cache-Control"), "no-store");
        EXPECT_EQ (reply.header ("Connection"), "close");
        // Content-Length must be the body's UTF-8 byte count, which the next check shows differs
        // from its character count.
        EXPECT_EQ (reply.header ("Content-Length").getLargeIntValue(), static_cast<juce::int64> (reply.body.getNumBytesAsUTF8()));
        EXPECT_GT (reply.body.getNumBytesAsUTF8(), static_cast<size_t> (reply.body.length())); // the count is of bytes

        EXPECT_TRUE (reply.body.startsWith ("<!doctype html>"));
        EXPECT_TRUE (reply.body.contains (utf8 ("<title>Signé &lt;in&gt;</title>")));
        EXPECT_TRUE (reply.body.contains (utf8 ("<h1>Signé &lt;in&gt;</h1>")));
        EXPECT_TRUE (reply.body.contains (utf8 ("<p class=\"message\">Zurück &amp; &quot;fertig&quot;</p>")));
        EXPECT_TRUE (reply.body.contains (code == 200 ? "<div class=\"badge success\">Authentication complete</div>"
                                                      : "<div class=\"badge error\">Authentication blocked</div>"));
        EXPECT_TRUE (reply.body.contains ("<p class=\"hint\">You can close this browser tab and return to the plugin.</p>"));
    }
}

//==============================================================================
TEST (ExternalAuthCallbackServer, BeginListensOnLoopbackAndAPollWaits)
{
    SignInSession s;
    const auto start = s.begin();

    // begin answers listening, with a request id and a state of 32 lowercase hex digits each, a
    // port from 49152 to 65535, and a redirect URI carrying both.
    EXPECT_TRUE (start["ok"]);
    EXPECT_EQ (start["status"].toString(), "listening");
    EXPECT_TRUE (s.requestId.containsOnly ("0123456789abcdef") && s.requestId.length() == 32);
    EXPECT_TRUE (s.state.containsOnly ("0123456789abcdef") && s.state.length() == 32);
    EXPECT_NE (s.requestId, s.state);
    EXPECT_GE (s.port, 49152);
    EXPECT_LE (s.port, 65535);
    EXPECT_EQ (s.redirectUri, "http://127.0.0.1:" + juce::String (s.port) + "/varnel-vst/auth/callback?state=" + s.state + "&request_id=" + s.requestId);
    // expiresAt is 300000 ms after the injected clock's 1700000000000.
    EXPECT_EQ (toJson (start), toJson (juce::JSON::parse (R"({"ok": true, "status": "listening", "requestId": ")" + s.requestId + R"(", "redirectUri": ")" + s.redirectUri + R"(", "state": ")" + s.state + R"(", "expiresAt": 1700000300000})")));

    // Before a callback, ok is false and the poll answers pending with the same expiresAt.
    EXPECT_EQ (toJson (s.poll()), toJson (juce::JSON::parse (R"({"ok": false, "status": "pending", "requestId": ")" + s.requestId + R"(", "expiresAt": 1700000300000})")));

    // The listening line, and the thread's own line once it runs (either order).
    const auto listening = "[VarnelVST] Bridge externalAuthCallback listening {requestId=" + s.requestId
                           + ", port=" + juce::String (s.port) + "}";
    const auto started = "[VarnelVST] Bridge externalAuthCallback thread started {requestId=" + s.requestId + "}";

    // The thread's own line may come after begin returns, so the test waits up to about 2 s for
    // it.
    for (int i = 0; i < 100 && ! s.log.snapshot().contains (started); ++i)
        juce::Thread::sleep (20);

    EXPECT_TRUE (s.log.snapshot().contains (listening));
    EXPECT_TRUE (s.log.snapshot().contains (started));
}

TEST (ExternalAuthCallbackServer, TheRightCallbackIsAcceptedFromEveryKindOfClient)
{
    SignInSession s;

    struct Case
    {
        const char* name;
        std::function<HttpReply (const SignInSession&)> send;
        std::function<juce::String (const SignInSession&)> expectedTarget;
    };

    // The poll reports the loopback origin plus the target exactly as the client sent it, with or
    // without request_id.
    const auto withRequestId = [] (const SignInSession& t)
    { return t.callbackTarget ("state=" + t.state + "&request_id=" + t.requestId); };
    const auto stateOnly = [] (const SignInSession& t)
    { return t.callbackTarget ("state=" + t.state); };
    // An extra code parameter stays in the reported callback URL.
    const auto oversized = [] (const SignInSession& t)
    { return t.callbackTarget ("code=c0de&state=" + t.state); };

    // Each case starts a new attempt, sends the callback one way, and expects a 200 page, a
    // received poll and a closed port.
    const Case cases[] {
        { "curl with the redirect URI", [] (const SignInSession& t)
          { return fetchWithCurl (t.redirectUri); },
          withRequestId },
        { "without request_id, after a favicon request",
          [stateOnly] (const SignInSession& t)
          {
        // A stray request first: it gets a 400 and the attempt keeps listening for the right one.
        EXPECT_EQ (sendRaw (t.port, get ("/favicon.ico")).status, 400);
        return sendRaw (t.port, get (stateOnly (t)));
         },
          stateOnly },
        { "absolute-form target",
          [stateOnly] (const SignInSession& t)
          { return sendRaw (t.port, get ("http://127.0.0.1:" + juce::String (t.port) + stateOnly (t))); },
          stateOnly },
        { "head over 16 KiB, cut at the limit with its request line whole",
          [oversized] (const SignInSession& t)
          {
        // The head exceeds the 16384-byte limit; reading stops there, but the request line at its
        // start is whole and still matches.
        return sendRaw (t.port, "GET " + oversized (t) + " HTTP/1.1\r\nX-Filler: " + juce::String::repeatedString ("f", 20000) + "\r\n\r\n");
         },
          oversized },
        };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        s.begin();
        const auto reply = c.send (s);

        EXPECT_EQ (reply.status, 200);
        EXPECT_TRUE (reply.body.contains ("<h1>Signed in</h1>"));
        EXPECT_TRUE (reply.body.contains ("You can return to Varnel."));

        const auto poll = s.poll();
        EXPECT_TRUE (poll["ok"]);
        EXPECT_EQ (poll["status"].toString(), "received");
        EXPECT_EQ (poll["callbackUrl"].toString(), "http://127.0.0.1:" + juce::String (s.port) + c.expectedTarget (s));
        EXPECT_FALSE (poll.hasProperty ("message"));
        // A received callback ends the listener; the next case's begin opens a fresh one.
        EXPECT_TRUE (eventuallyRefuses (s.port));
    }

    // The state is the attempt's secret: no log line carries it.
    for (const auto& line : s.log.snapshot())
        EXPECT_FALSE (line.contains (s.state)) << line;
}

// A wrong path, case, trailing slash, state or parameter name gets the no-match page; a wrong
// method, a double space, non-HTTP bytes or silence gets the not-valid page. None of them ends the
// attempt.
TEST (ExternalAuthCallbackServer, EverythingElseIsAnswered400AndTheAttemptKeepsWaiting)
{
    SignInSession s;
    s.begin();

    // The right length and alphabet, but not the issued state.
    const auto badState = juce::String::repeatedString ("0", 32);
    const std::pair<juce::String, const char*> cases[] {
        { get ("/favicon.ico"), noMatch },
        { get (juce::String (authCallbackPath) + "/?state=" + s.state), noMatch },
        { get ("/VARNEL-VST/auth/callback?state=" + s.state), noMatch },
        { get (s.callbackTarget ("state=" + badState)), noMatch },
        { get (s.callbackTarget ("state=" + s.state.toUpperCase())), noMatch },
        { get (s.callbackTarget ("state=" + s.state.dropLastCharacters (1))), noMatch },
        { get (s.callbackTarget ("request_id=" + s.requestId)), noMatch },
        { get (s.callbackTarget ("State=" + s.state)), noMatch },
        { "POST " + s.callbackTarget ("state=" + s.state) + " HTTP/1.1\r\n\r\n", notValid },
        { "GET  " + s.callbackTarget ("state=" + s.state) + " HTTP/1.1\r\n\r\n", notValid },
        { juce::String::fromUTF8 ("\x16\x03\x01\x02\x01\xc3\xbc not http\r\n\r\n"), notValid },
        { "", notValid }, // sends nothing: the 2 s deadline
    };

    for (const auto& [request, message] : cases)
    {
        SCOPED_TRACE (request.quoted());
        const auto reply = sendRaw (s.port, request);

        EXPECT_EQ (reply.status, 400);
        EXPECT_TRUE (reply.head.startsWith ("HTTP/1.1 400 Bad Request\r\n"));
        EXPECT_TRUE (reply.body.contains ("<h1>Invalid sign-in callback</h1>"));
        EXPECT_TRUE (reply.body.contains (message));
        EXPECT_EQ (s.poll()["status"].toString(), "pending");
    }

    // A real client reads exactly Content-Length bytes of the page.
    const auto python = fetchWithPython (s.port, "/favicon.ico").trim();
    // The python output reads "status length bytes-read"; the declared length is the middle field
    // and the last field must equal it.
    const auto declared = python.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
    EXPECT_TRUE (python.startsWith ("400 ")) << python;
    EXPECT_EQ (python.getTrailingIntValue(), declared.getIntValue()) << python;

    // A browser that resets the connection instead of reading the answer
    // must not take the process down with it (SIGPIPE).
    for (int i = 0; i < 3; ++i)
    {
        juce::StreamingSocket rude;
        ASSERT_TRUE (rude.connect ("127.0.0.1", s.port, 2000));
        const auto request = get ("/favicon.ico");
        rude.write (request.toRawUTF8(), static_cast<int> (request.getNumBytesAsUTF8()));
        // SO_LINGER on with a zero time makes close reset the connection, so the server's 400 page
        // is written to a dead socket.
        const linger resetOnClose { 1, 0 };
        ::setsockopt (rude.getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof (resetOnClose));
        rude.close();
    }

    // After stray requests and resets the listener still answers, and the right callback still
    // succeeds.
    EXPECT_EQ (sendRaw (s.port, get (s.callbackTarget ("state=" + s.state))).status, 200);
    EXPECT_EQ (s.poll()["status"].toString(), "received");
}

TEST (ExternalAuthCallbackServer, ExpiresByItsClockOnAPollOrOnItsOwn)
{
    SignInSession s;

    // Polled after the deadline: expired, and the poll closes the port.
    s.begin();
    // Exactly at expiresAt the attempt is still pending.
    s.now += ExternalAuthCallbackServer::lifetimeMillis;
    EXPECT_EQ (s.poll()["status"].toString(), "pending"); // not yet: expiry is strictly after expiresAt

    // One millisecond past expiresAt the poll answers expired, with expiresAt now - 1.
    s.now += 1;
    EXPECT_EQ (toJson (s.poll()), toJson (juce::JSON::parse (R"({"ok": false, "status": "expired", "requestId": ")" + s.requestId + R"(", "expiresAt": )" + juce::String (s.now.load() - 1) + R"(, "message": "Browser sign-in timed out."})")));
    // The poll that reported the expiry has already closed the port.
    EXPECT_FALSE (acceptsConnections ("127.0.0.1", s.port));

    // Nobody polls: the idle listener expires the attempt and closes the port itself.
    s.begin();
    // No poll follows, so the listener must notice the clock by itself and close the port.
    s.now += ExternalAuthCallbackServer::lifetimeMillis + 1;
    EXPECT_TRUE (eventuallyRefuses (s.port));
    EXPECT_EQ (s.poll()["message"].toString(), "Browser sign-in timed out.");

    // A callback that arrives in time wins over a later expiry.
    s.begin();
    EXPECT_EQ (sendRaw (s.port, get (s.callbackTarget ("state=" + s.state))).status, 200);
    // A received callback stays received even once the clock passes expiresAt.
    s.now += ExternalAuthCallbackServer::lifetimeMillis + 1;
    EXPECT_EQ (s.poll()["status"].toString(), "received");
}

TEST (ExternalAuthCallbackServer, CancelAndReplacementEndTheAttempt)
{
    SignInSession s;
    s.begin();
    // A copy of the first attempt's values, since the next begin overwrites them in s.
    struct
    {
        juce::String requestId, state;
        int port;
    } first { s.requestId, s.state, s.port };

    // A cancel naming no current attempt is answered ok and changes nothing.
    EXPECT_EQ (toJson (s.session.handleBridgeCall ("cancelExternalAuthCallback", idPayload ("someone-else"))), R"({"ok": true})");
    EXPECT_EQ (s.poll()["status"].toString(), "pending");

    // A second begin replaces the first: its port closes and its id no longer matches.
    s.begin();
    EXPECT_NE (s.state, first.state);
    EXPECT_NE (s.requestId, first.requestId);

    if (s.port != first.port) // the same port again is allowed, just unlikely
    {
        EXPECT_FALSE (acceptsConnections ("127.0.0.1", first.port));
    }

    // The replaced attempt's id matches nothing now, so its poll answers error.
    EXPECT_EQ (s.poll (first.requestId)["status"].toString(), "error");
    // The old state sent to the new port gets 400 and leaves the new attempt pending.
    EXPECT_EQ (sendRaw (s.port, get (s.callbackTarget ("state=" + first.state))).status, 400);
    EXPECT_EQ (s.poll()["status"].toString(), "pending");

    // A matching cancel closes the port at once, and afterwards the id matches no attempt.
    EXPECT_EQ (toJson (s.session.handleBridgeCall ("cancelExternalAuthCallback", idPayload (s.requestId))), R"({"ok": true})");
    EXPECT_FALSE (acceptsConnections ("127.0.0.1", s.port));
    EXPECT_EQ (s.poll()["message"].toString(), "No active browser sign-in callback matches this request.");

    // Ending the session ends a pending attempt too.
    int port = -1;
    {
        // Destroying this session must close the port of its still-pending attempt.
        NativeBridgeSession other (juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3");
        port = juce::URL (other.handleBridgeCall ("beginExternalAuthCallback", {})["redirectUri"].toString()).getPort();
        EXPECT_TRUE (acceptsConnections ("127.0.0.1", port));
    }
    EXPECT_FALSE (acceptsConnections ("127.0.0.1", port));
}

TEST (ExternalAuthCallbackServer, PollsThatMatchNoAttemptAnswerTheErrorShape)
{
    SignInSession s;
    const auto expected = R"({"ok": false, "status": "error", "method": "pollExternalAuthCallback", )"
                          R"("message": "No active browser sign-in callback matches this request."})";

    // Even a poll before any begin answers the error shape.
    EXPECT_EQ (toJson (s.poll ("")), expected); // before any attempt
    s.begin();

    // The id must match exactly, case included, and a payload that is a string or void matches
    // nothing.
    for (const auto& payload : { idPayload (""), idPayload (s.requestId.toUpperCase()), juce::var ("text"), juce::var() })
        EXPECT_EQ (toJson (s.session.handleBridgeCall ("pollExternalAuthCallback", payload)), expected) << toJson (payload);

    EXPECT_EQ (s.poll()["status"].toString(), "pending");
}

TEST (ExternalAuthCallbackServer, NoFreePortAfter64TriesIsReported)
{
    LogCapture log;
    juce::StreamingSocket occupier;
    // Port 0 lets the system pick a free port; the occupier keeps it bound so every listen on it
    // fails.
    ASSERT_TRUE (occupier.createListener (0, "127.0.0.1"));
    const auto taken = occupier.getBoundPort();

    std::atomic<int> tries { 0 };
    NativeBridgeSession session (juce::File::getSpecialLocation (juce::File::tempDirectory), "vst3");
    ExternalAuthCallbackServer::Options options;
    // Every try returns the occupied port, so begin gives up after exactly 64 tries.
    options.choosePort = [&]
    { ++tries; return taken; };
    session.setExternalAuthCallbackOptions (options);

    const auto start = session.handleBridgeCall ("beginExternalAuthCallback", {});
    EXPECT_EQ (tries.load(), 64);
    EXPECT_FALSE (start["ok"]);
    EXPECT_EQ (start["status"].toString(), "error");
    // A failed start carries no redirect URI.
    EXPECT_EQ (start["redirectUri"].toString(), "");
    EXPECT_EQ (start["message"].toString(), "Could not start the local browser sign-in callback listener.");

    // The requestId from the failed start still polls, and the poll repeats the start's error
    // message.
    const auto poll = session.handleBridgeCall ("pollExternalAuthCallback", idPayload (start["requestId"].toString()));
    EXPECT_EQ (poll["status"].toString(), "error");
    EXPECT_EQ (poll["message"].toString(), "Could not start the local browser sign-in callback listener.");
}

TEST (ExternalAuthCallbackServer, PortIsNotReachableOnAnyOtherAddressOfTheMachine)
{
    SignInSession s;
    s.begin();
    ASSERT_TRUE (acceptsConnections ("127.0.0.1", s.port));

    juce::Array<juce::IPAddress> others;

    // false leaves out IPv6, so only IPv4 addresses are tried; loopback and unset addresses are
    // skipped.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        if (! address.isNull() && address.toString() != "0.0.0.0" && ! address.toString().startsWith ("127."))
            others.add (address);

    if (others.isEmpty())
        GTEST_SKIP() << "this machine has no IPv4 address besides loopback";

    // Every address of the machine other than loopback must refuse the port.
    for (const auto& address : others)
        EXPECT_FALSE (acceptsConnections (address.toString(), s.port)) << address.toString();

    EXPECT_EQ (s.poll()["status"].toString(), "pending");
}

//==============================================================================
namespace
{
using Clients = std::vector<std::unique_ptr<juce::StreamingSocket>>;

/** Local connections that send nothing, as a stalled or hostile local program keeps them. */
Clients openIdleConnections (int port, int count)
{
    Clients clients;

    for (int i = 0; i < count; ++i)
    {
        auto client = std::make_unique<juce::StreamingSocket>();
        // Connect only: the sockets send nothing and stay open until the vector is destroyed.
        EXPECT_TRUE (client->connect ("127.0.0.1", port, 2000)) << i;
        clients.push_back (std::move (client));
    }

    return clients;
}

/** Waits until the listener has logged this many accepted connections in all. */
bool waitForAcceptedConnections (const LogCapture& log, int count)
{
    // Up to 300 checks 10 ms apart, about 3 s in all, counting every connection line since the
    // capture began.
    for (int i = 0; i < 300; ++i)
    {
        int accepted = 0;

        for (const auto& line : log.snapshot())
            accepted += line.startsWith ("[VarnelVST] Bridge externalAuthCallback connection ") ? 1 : 0;

        if (accepted >= count)
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}

/** True once the server has written to or closed the connection. */
bool hasHeardBack (juce::StreamingSocket& client)
{
    // With a zero wait, a nonzero result means readable data, a closed connection or an error, any
    // of which counts as heard back.
    return client.waitUntilReady (true, 0) != 0;
}
} // namespace

TEST (ExternalAuthCallbackServer, IdleLocalConnectionsDoNotKeepTheCallbackWaiting)
{
    SignInSession s;
    s.begin();

    // Far more than the listener reads at once; one at a time, each would hold it for 2 s.
    auto idle = openIdleConnections (s.port, 160);

    // The reply has to come within the client's 6 s read window.
    const auto reply = sendRaw (s.port, get (s.callbackTarget ("state=" + s.state + "&note=%E2%9C%93%20caf%C3%A9%20%E6%97%A5%F0%9F%8E%9B")));
    // The 200 arrives within the 6 s window only if the callback does not have to wait behind the
    // idle connections at 2 s each.
    EXPECT_EQ (reply.status, 200);
    EXPECT_EQ (s.poll()["status"].toString(), "received");
    EXPECT_TRUE (eventuallyRefuses (s.port));
}

TEST (ExternalAuthCallbackServer, AtMostTheCapIsHeldAndTheOldestIdleConnectionMakesRoom)
{
    SignInSession s;
    s.begin();
    // The number of connections the listener holds at once; the test fills it exactly.
    const auto cap = static_cast<int> (ExternalAuthCallbackServer::maximumOpenConnections);

    auto held = openIdleConnections (s.port, cap);
    // Waiting until all are accepted makes sure the held connections are the oldest ones before
    // the newcomers arrive.
    ASSERT_TRUE (waitForAcceptedConnections (s.log, cap));
    // Taken as the start of the held connections' read deadline, as near as the test can tell.
    const auto acceptedAt = juce::Time::getMillisecondCounter();

    // Three more: the three oldest are answered as they stand, which for a
    // request that never came is the invalid-request page.
    auto newcomers = openIdleConnections (s.port, 3);

    for (int i = 0; i < 3; ++i)
    {
        // The three oldest are evicted in order of acceptance: each gets the not-valid 400 page
        // and is closed.
        const auto reply = readUntilClosed (*held[(size_t) i]);
        EXPECT_EQ (reply.status, 400) << i;
        EXPECT_TRUE (reply.body.contains (notValid)) << i;
    }

    // The others are still being read, unless the machine was too slow to tell
    // (their own 2 s deadline has passed by then).
    const auto stillWithinDeadline = juce::Time::getMillisecondCounter() - acceptedAt
                                     < static_cast<juce::uint32> (ExternalAuthCallbackServer::requestReadDeadlineMillis) - 500;

    // Connections not evicted must still be silent; the check is skipped once less than 500 ms of
    // their deadline is left, for slow machines.
    for (size_t i = 3; stillWithinDeadline && i < held.size(); ++i)
        EXPECT_FALSE (hasHeardBack (*held[i])) << i;

    for (auto& newcomer : newcomers)
        EXPECT_FALSE (stillWithinDeadline && hasHeardBack (*newcomer));

    // A full house does not stop the callback either.
    EXPECT_EQ (sendRaw (s.port, get (s.callbackTarget ("state=" + s.state))).status, 200);
    // The full house of idle connections does not stop the callback from being received.
    EXPECT_EQ (s.poll()["status"].toString(), "received");
}

TEST (ExternalAuthCallbackServer, StoppingWhileConnectionsAreHeldClosesThemAndEndsTheThread)
{
    // Each way of ending the attempt runs with two connections more than the cap, so the two
    // oldest are evicted and the rest are still held when it stops.
    for (const auto* how : { "cancel", "replace", "session end" })
    {
        SCOPED_TRACE (how);
        // On the heap so the "session end" case can destroy it with reset.
        auto s = std::make_unique<SignInSession>();
        s->begin();
        const auto port = s->port;
        const auto requestId = s->requestId;

        auto held = openIdleConnections (port, static_cast<int> (ExternalAuthCallbackServer::maximumOpenConnections) + 2);
        ASSERT_TRUE (waitForAcceptedConnections (s->log, static_cast<int> (held.size())));

        // The thread stops within its stop time-out rather than being given up on.
        const auto start = juce::Time::getMillisecondCounter();

        if (juce::String (how) == "cancel")
            s->session.handleBridgeCall ("cancelExternalAuthCallback", idPayload (requestId));
        else if (juce::String (how) == "replace")
            s->begin();
        else
            s.reset();

        // Stopping must finish within the stop time-out, showing the thread ended rather than
        // being abandoned.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, static_cast<juce::uint32> (ExternalAuthCallbackServer::stopTimeoutMillis));
        EXPECT_FALSE (acceptsConnections ("127.0.0.1", port));

        // Connections still held are closed, not left hanging; the evicted ones got their page.
        for (size_t i = 0; i < held.size(); ++i)
        {
            const auto reply = readUntilClosed (*held[i]);
            EXPECT_TRUE (reply.closed) << i;
            // The two evicted connections got their 400 page; the rest are closed with nothing
            // written, so parseReply leaves status 0.
            EXPECT_EQ (reply.status, i < 2 ? 400 : 0) << i;
        }
    }
}
