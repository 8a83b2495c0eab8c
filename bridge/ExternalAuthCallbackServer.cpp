#include "ExternalAuthCallbackServer.h"

#include "BridgeLog.h"
#include "BridgeResponse.h"
#include "HtmlTemplate.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if ! JUCE_WINDOWS
    #include <fcntl.h>
    #include <poll.h>
    #include <sys/socket.h>
#endif

namespace varnel
{
const char* const authCallbackPath = "/varnel-vst/auth/callback";

namespace
{
    constexpr const char* loopbackAddress = "127.0.0.1";
    constexpr const char* listenerFailedMessage = "Could not start the local browser sign-in callback listener.";
    constexpr const char* threadFailedMessage = "Could not start the local browser sign-in callback thread.";
    constexpr const char* invalidTitle = "Invalid sign-in callback";

    // Compares every byte whatever the first difference, so the answer time
    // tells a local prober nothing about how much of a guessed state was right.
    bool equalsInConstantTime (const juce::String& a, const juce::String& b)
    {
        const auto bytesA = a.toStdString();
        const auto bytesB = b.toStdString();

        if (bytesA.size() != bytesB.size())
            return false;

        unsigned char difference = 0;

        for (size_t i = 0; i < bytesA.size(); ++i)
            difference |= static_cast<unsigned char> (bytesA[i] ^ bytesB[i]);

        return difference == 0;
    }

    juce::String buildResultPage (bool succeeded, const juce::String& title, const juce::String& text)
    {
        const juce::String badgeClass = succeeded ? "success" : "error";
        const juce::String badgeText = succeeded ? "Authentication complete" : "Authentication blocked";

        return fillHtmlTemplate (getSignInResultPageTemplate(), { { "title", escapeHtml (title) }, { "badgeClass", badgeClass }, { "badgeText", badgeText }, { "text", escapeHtml (text) } });
    }

    // ::send rather than StreamingSocket::write: a browser that has already gone
    // must not raise SIGPIPE, which would end the host.
    void writeAll (juce::StreamingSocket& connection, const char* data, size_t numBytes)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + ExternalAuthCallbackServer::responseWriteDeadlineMillis;

        while (numBytes > 0 && juce::Time::getMillisecondCounter() < deadline)
        {
#if JUCE_LINUX || JUCE_BSD || JUCE_ANDROID
            const auto written = ::send (connection.getRawSocketHandle(), data, numBytes, MSG_NOSIGNAL);
#else
    #if JUCE_MAC
            const int noSigPipe = 1;
            ::setsockopt (connection.getRawSocketHandle(), SOL_SOCKET, SO_NOSIGPIPE, &noSigPipe, sizeof (noSigPipe));
    #endif
            const auto written = connection.write (data, static_cast<int> (numBytes));
#endif

            if (written > 0)
            {
                data += written;
                numBytes -= static_cast<size_t> (written);
                continue;
            }

            // Only a full send buffer is worth waiting for; a reset peer never takes the rest.
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return;

            if (connection.waitUntilReady (false, 100) < 0)
                return;
        }
    }

    // Waits until one of the sockets is readable, or the time is up: the count
    // of sockets with something to report, 0 on time-out, negative on failure.
    int waitForSockets (std::vector<pollfd>& sockets, int timeoutMillis)
    {
#if JUCE_WINDOWS
        return ::WSAPoll (sockets.data(), static_cast<ULONG> (sockets.size()), timeoutMillis);
#else
        return ::poll (sockets.data(), static_cast<nfds_t> (sockets.size()), timeoutMillis);
#endif
    }

    // Closing with unread bytes makes the system reset the connection, and the
    // browser may then lose the page already sent (a head cut at the limit).
    void discardUnreadInput (juce::StreamingSocket& connection)
    {
        char buffer[4096];

        for (int total = 0; total < ExternalAuthCallbackServer::unreadInputDiscardLimitBytes && connection.waitUntilReady (true, 0) == 1;)
        {
            const auto bytesRead = connection.read (buffer, static_cast<int> (sizeof (buffer)), false);

            if (bytesRead <= 0)
                return;

            total += bytesRead;
        }
    }
} // namespace

//==============================================================================
bool RequestHeadReader::append (const void* data, size_t numBytes)
{
    if (isFinished() || numBytes == 0)
        return isFinished();

    // The blank line may straddle two reads.
    const auto searchFrom = bytes.getSize() < 3 ? size_t { 0 } : bytes.getSize() - 3;
    bytes.append (data, numBytes);

    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    const char blankLine[] = "\r\n\r\n";
    endOfHeadSeen = std::search (begin + searchFrom, end, blankLine, blankLine + 4) != end;

    return isFinished();
}

bool RequestHeadReader::isFinished() const
{
    return endOfHeadSeen || bytes.getSize() >= requestHeadByteLimit;
}

juce::String RequestHeadReader::getHead() const
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();

    if (size == 0)
        return {};

    // Bytes are collected whole and decoded once, so a character split between
    // two reads survives; anything that is not UTF-8 cannot be a valid target.
    if (isWellFormedUtf8WithoutNul (reinterpret_cast<const unsigned char*> (data), size))
        return juce::String::fromUTF8 (data, static_cast<int> (size));

    std::string ascii (data, size);

    for (auto& c : ascii)
        if (c == 0 || static_cast<unsigned char> (c) >= 0x80)
            c = '?';

    return juce::String::fromUTF8 (ascii.data(), static_cast<int> (ascii.size()));
}

juce::String extractRequestTarget (const juce::String& requestHead)
{
    const auto requestLine = requestHead.upToFirstOccurrenceOf ("\r\n", false, false).trim();

    // Split at every single blank, keeping empty pieces, so "GET  /x" has no target.
    juce::StringArray pieces;

    for (int start = 0;;)
    {
        const auto blank = requestLine.indexOfChar (start, ' ');
        pieces.add (requestLine.substring (start, blank < 0 ? requestLine.length() : blank));

        if (blank < 0)
            break;

        start = blank + 1;
    }

    if (pieces.size() < 2 || pieces[0] != "GET")
        return {};

    auto target = pieces[1].trim();

    if (target.startsWithIgnoreCase ("http://") || target.startsWithIgnoreCase ("https://"))
    {
        auto subPath = juce::URL (target).getSubPath (true);

        while (subPath.startsWithChar ('/'))
            subPath = subPath.substring (1);

        target = "/" + subPath;
    }

    return target.startsWithChar ('/') ? target : juce::String();
}

juce::String buildAuthCallbackHttpResponse (int statusCode, const juce::String& title, const juce::String& message)
{
    const auto succeeded = statusCode == 200;
    const auto body = buildResultPage (succeeded, title, message);

    return "HTTP/1.1 " + juce::String (statusCode) + (succeeded ? " OK" : " Bad Request") + "\r\n"
           + "Content-Type: text/html; charset=utf-8\r\n"
           + "Cache-Control: no-store\r\n"
           + "Connection: close\r\n"
           + "Content-Length: " + juce::String (static_cast<juce::int64> (body.getNumBytesAsUTF8())) + "\r\n\r\n"
           + body;
}

//==============================================================================
const char* ExternalAuthCallbackServer::getStatusWord (Status status)
{
    switch (status)
    {
        case Status::pending:
            return "pending";
        case Status::received:
            return "received";
        case Status::expired:
            return "expired";
        case Status::cancelled:
            return "cancelled";
        case Status::error:
            return "error";
    }

    return "error";
}

ExternalAuthCallbackServer::ExternalAuthCallbackServer (Options opts)
    : juce::Thread ("Varnel VST auth callback")
    , options (std::move (opts))
    , requestId (juce::Uuid().toString())
    , state (juce::Uuid().toString())
    , expiresAt (options.currentTimeMillis() + lifetimeMillis)
{
}

ExternalAuthCallbackServer::~ExternalAuthCallbackServer()
{
    stopListening();
}

bool ExternalAuthCallbackServer::startListening()
{
    auto bound = false;

    for (int attempt = 0; attempt < maximumBindAttempts && ! bound; ++attempt)
    {
        const auto candidate = options.choosePort();
        bound = candidate > 0 && candidate <= highestPort && listener.createListener (candidate, loopbackAddress);

        if (bound)
            port = candidate;
    }

    if (! bound)
    {
        markFailed (listenerFailedMessage);
        return false;
    }

#if ! JUCE_WINDOWS
    // Accepting happens under listenerLock after a readiness wait; a connection
    // that vanished in between must not leave accept() blocking with the lock held.
    const auto handle = listener.getRawSocketHandle();
    ::fcntl (handle, F_SETFL, ::fcntl (handle, F_GETFL, 0) | O_NONBLOCK);
#endif

    redirectUri = "http://" + juce::String (loopbackAddress) + ":" + juce::String (port) + authCallbackPath
                  + "?state=" + juce::URL::addEscapeChars (state, true, true)
                  + "&request_id=" + juce::URL::addEscapeChars (requestId, true, true);

    if (! startThread())
    {
        closeListener();
        markFailed (threadFailedMessage);
        return false;
    }

    logBridgeLine ("externalAuthCallback listening {requestId=" + requestId + ", port=" + juce::String (port) + "}");
    return true;
}

void ExternalAuthCallbackServer::stopListening()
{
    closeListener();
    signalThreadShouldExit();
    stopThread (stopTimeoutMillis);
}

void ExternalAuthCallbackServer::closeListener()
{
    const juce::ScopedLock sl (listenerLock);
    listener.close();
}

void ExternalAuthCallbackServer::markFailed (const juce::String& failureMessage)
{
    const juce::ScopedLock sl (lock);

    if (status == Status::received || status == Status::cancelled)
        return;

    status = Status::error;
    message = failureMessage;
}

bool ExternalAuthCallbackServer::expireIfDue()
{
    const juce::ScopedLock sl (lock);

    if (status != Status::pending || expiresAt >= options.currentTimeMillis())
        return false;

    status = Status::expired;
    message = "Browser sign-in timed out.";
    return true;
}

void ExternalAuthCallbackServer::markCancelled()
{
    {
        const juce::ScopedLock sl (lock);
        status = Status::cancelled;
        message = "Browser sign-in was cancelled.";
    }

    stopListening();
}

juce::var ExternalAuthCallbackServer::makeStartResponse() const
{
    const auto listening = redirectUri.isNotEmpty();

    ResponseBuilder response;
    response.with ("ok", listening)
        .with ("status", listening ? "listening" : "error")
        .with ("requestId", requestId)
        .with ("redirectUri", redirectUri)
        .with ("state", state)
        .with ("expiresAt", expiresAt);

    if (! listening)
        response.with ("message", listenerFailedMessage);

    return response;
}

juce::var ExternalAuthCallbackServer::makePollResponse() const
{
    const juce::ScopedLock sl (lock);

    ResponseBuilder response;
    response.with ("ok", status == Status::received)
        .with ("status", getStatusWord (status))
        .with ("requestId", requestId)
        .with ("expiresAt", expiresAt);

    if (callbackUrl.isNotEmpty())
        response.with ("callbackUrl", callbackUrl);

    if (message.isNotEmpty())
        response.with ("message", message);

    return response;
}

//==============================================================================
/** A connection whose request head is still arriving. */
struct ExternalAuthCallbackServer::PendingRequest
{
    std::unique_ptr<juce::StreamingSocket> connection;
    RequestHeadReader head;
    juce::uint32 deadline = 0; // juce::Time::getMillisecondCounter scale
    bool peerStoppedSending = false;

    int millisecondsLeft (juce::uint32 now) const { return static_cast<int> (deadline - now); }

    bool isReadyToAnswer (juce::uint32 now) const
    {
        return head.isFinished() || peerStoppedSending || millisecondsLeft (now) <= 0;
    }

    void readWhatArrived()
    {
        char buffer[1023];
        const auto bytesRead = connection->read (buffer, static_cast<int> (sizeof (buffer)), false);

        // Readable yet nothing to read: the peer has finished sending or the
        // connection failed; either way nothing more will come.
        if (bytesRead > 0)
            head.append (buffer, static_cast<size_t> (bytesRead));
        else
            peerStoppedSending = true;
    }
};

void ExternalAuthCallbackServer::run()
{
    logBridgeLine ("externalAuthCallback thread started {requestId=" + requestId + "}");

    std::vector<PendingRequest> requests;
    std::vector<pollfd> watched;

    while (! threadShouldExit())
    {
        // One wait covers the listener and every request still arriving. It lasts
        // one slice at most, so the loop notices expiry and its exit signal; a
        // closed listener's handle is -1, which the wait leaves out.
        auto now = juce::Time::getMillisecondCounter();
        auto waitMillis = waitSliceMillis;
        watched.clear();

        for (const auto& request : requests)
        {
            watched.push_back ({ request.connection->getRawSocketHandle(), POLLIN, 0 });
            waitMillis = juce::jlimit (0, waitMillis, request.millisecondsLeft (now));
        }

        watched.push_back ({ listener.getRawSocketHandle(), POLLIN, 0 });
        const auto readyCount = waitForSockets (watched, waitMillis);
        auto progressed = false;

        for (size_t i = 0; readyCount > 0 && i < requests.size(); ++i)
        {
            if (watched[i].revents != 0)
            {
                requests[i].readWhatArrived();
                progressed = true;
            }
        }

        now = juce::Time::getMillisecondCounter();

        for (auto request = requests.begin(); request != requests.end() && ! threadShouldExit();)
        {
            if (! request->isReadyToAnswer (now))
            {
                ++request;
                continue;
            }

            answerRequest (*request);
            request = requests.erase (request);
            progressed = true;
        }

        if (threadShouldExit())
            break;

        if (readyCount > 0 && (watched.back().revents & POLLIN) != 0)
        {
            progressed = true;

            if (auto connection = acceptConnection())
            {
                logBridgeLine ("externalAuthCallback connection {requestId=" + requestId + "}");

                // Bound to 127.0.0.1 already; a peer from anywhere else gets no answer at all.
                if (connection->getHostName() != loopbackAddress)
                {
                    connection->close();
                }
                else
                {
                    // Taken places are not held against a connection that has come:
                    // the oldest request is answered as far as it got.
                    if (requests.size() >= maximumOpenConnections)
                    {
                        answerRequest (requests.front());
                        requests.erase (requests.begin());
                    }

                    requests.push_back ({ std::move (connection), {}, juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (requestReadDeadlineMillis) });
                }
            }

            if (threadShouldExit())
                break;
        }

        // Checked after connections too: a client that keeps knocking must not keep an expired port open.
        if (expiresAt < options.currentTimeMillis())
        {
            expireIfDue();
            break;
        }

        // The wait failed, or reported only errors: nothing would change before the next slice.
        if (readyCount != 0 && ! progressed)
            wait (waitSliceMillis);
    }

    // Once the loop is over, nobody would answer: connections must be refused, not left hanging.
    closeListener();

    for (auto& request : requests)
        request.connection->close();
}

std::unique_ptr<juce::StreamingSocket> ExternalAuthCallbackServer::acceptConnection()
{
    const juce::ScopedLock sl (listenerLock);

    if (! listener.isConnected())
        return {};

    // The listener does not block: a connection that vanished since the wait gives nothing.
    return std::unique_ptr<juce::StreamingSocket> (listener.waitForNextConnection());
}

void ExternalAuthCallbackServer::answerRequest (PendingRequest& request)
{
    handleConnection (*request.connection, request.head.getHead());
    discardUnreadInput (*request.connection);
    request.connection->close();
}

void ExternalAuthCallbackServer::handleConnection (juce::StreamingSocket& connection, const juce::String& requestHead)
{
    const auto target = extractRequestTarget (requestHead);

    if (target.isEmpty())
    {
        sendHtmlResponse (connection, 400, invalidTitle, "The browser callback request was not valid.");
        return;
    }

    if (! acceptIfCallback (target))
    {
        sendHtmlResponse (connection, 400, invalidTitle, "The browser callback did not match this sign-in request.");
        return;
    }

    sendHtmlResponse (connection, 200, "Signed in", "You can return to Varnel.");
    signalThreadShouldExit();
    closeListener();
}

bool ExternalAuthCallbackServer::acceptIfCallback (const juce::String& target)
{
    const auto candidateUrl = "http://" + juce::String (loopbackAddress) + ":" + juce::String (port) + target;
    const juce::URL url (candidateUrl);

    if ("/" + url.getSubPath (false) != authCallbackPath)
        return false;

    const auto stateIndex = url.getParameterNames().indexOf ("state");
    const auto receivedState = stateIndex >= 0 ? url.getParameterValues()[stateIndex] : juce::String();

    if (! equalsInConstantTime (receivedState, state))
        return false;

    const juce::ScopedLock sl (lock);
    status = Status::received;
    callbackUrl = candidateUrl;
    message.clear();
    return true;
}

void ExternalAuthCallbackServer::sendHtmlResponse (juce::StreamingSocket& connection, int statusCode, const juce::String& title, const juce::String& text)
{
    const auto response = buildAuthCallbackHttpResponse (statusCode, title, text);
    writeAll (connection, response.toRawUTF8(), response.getNumBytesAsUTF8());
}
} // namespace varnel
