#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace varnel
{
/** The path the external browser is sent back to after signing in. */
extern const char* const authCallbackPath;

/** Collects the bytes of an HTTP request head as they arrive: complete at the
    blank line that ends the head, or once it reaches requestHeadByteLimit. */
class RequestHeadReader
{
public:
    static constexpr size_t requestHeadByteLimit = 16384;

    /** Adds bytes read from the connection; true once no more are wanted. */
    bool append (const void* data, size_t numBytes);

    bool isFinished() const;

    /** The bytes so far as text; unless they are well-formed UTF-8 without NUL,
        every NUL and non-ASCII byte becomes '?'. */
    juce::String getHead() const;

private:
    juce::MemoryBlock bytes;
    bool endOfHeadSeen = false;
};

/** The target of a "GET" request line, made origin-form ("/path?query");
    empty for anything else. */
juce::String extractRequestTarget (const juce::String& requestHead);

/** The whole HTTP response (head and HTML page) sent for a status of 200 or 400. */
juce::String buildAuthCallbackHttpResponse (int statusCode, const juce::String& title, const juce::String& message);

//==============================================================================
/** The dynamic ports (49152 up) that the listener picks from, and the highest port there is. */
constexpr int firstDynamicPort = 49152;
constexpr int highestPort = 65535;

struct ExternalAuthCallbackOptions
{
    /** Milliseconds since 1970; an attempt expires by this clock. Called from both threads. */
    std::function<juce::int64()> currentTimeMillis = []
    { return juce::Time::currentTimeMillis(); };

    /** The next port to try; by default uniform over 49152 to 65535. */
    std::function<int()> choosePort = []
    { return firstDynamicPort + juce::Random::getSystemRandom().nextInt (highestPort - firstDynamicPort + 1); };
};

/** One browser sign-in attempt: a one-time HTTP listener on 127.0.0.1 that waits
    for the browser to come back with this attempt's state, on its own thread.
    The message thread creates, polls, cancels and destroys it.

    The thread reads up to maximumOpenConnections requests at once, each for at
    most requestReadDeadlineMillis, so connections that send nothing cannot keep
    the browser's callback waiting; when all places are taken, a new connection
    takes the place of the oldest unfinished request, which is answered as far
    as it got. */
class ExternalAuthCallbackServer : private juce::Thread
{
public:
    using Options = ExternalAuthCallbackOptions;

    static constexpr juce::int64 lifetimeMillis = 300000;
    static constexpr int maximumBindAttempts = 64;
    static constexpr int requestReadDeadlineMillis = 2000;
    static constexpr int stopTimeoutMillis = 3000;
    static constexpr int waitSliceMillis = 250;
    static constexpr int responseWriteDeadlineMillis = 2000;
    static constexpr int unreadInputDiscardLimitBytes = 65536;
    static constexpr size_t maximumOpenConnections = 8;

    /** Where the attempt stands; a poll answers its word ("pending", "received", ...). */
    enum class Status
    {
        pending,
        received,
        expired,
        cancelled,
        error
    };

    static const char* getStatusWord (Status status);

    explicit ExternalAuthCallbackServer (Options options = {});

    /** Stops listening (see stopListening) before anything is destroyed. */
    ~ExternalAuthCallbackServer() override;

    /** Binds a port on 127.0.0.1 and starts the thread; false if either failed. */
    bool startListening();

    /** Closes the port, then asks the thread to exit and waits for it. */
    void stopListening();

    void markFailed (const juce::String& failureMessage);

    /** True when this call turned a pending attempt into an expired one. */
    bool expireIfDue();

    void markCancelled();

    juce::String getRequestId() const { return requestId; }
    juce::String getRedirectUri() const { return redirectUri; }
    int getPort() const { return port; }

    juce::var makeStartResponse() const;
    juce::var makePollResponse() const;

private:
    struct PendingRequest;

    void run() override;
    std::unique_ptr<juce::StreamingSocket> acceptConnection();
    void answerRequest (PendingRequest& request);
    void handleConnection (juce::StreamingSocket& connection, const juce::String& requestHead);
    void sendHtmlResponse (juce::StreamingSocket& connection, int statusCode, const juce::String& title, const juce::String& text);
    bool acceptIfCallback (const juce::String& target);
    void closeListener();

    Options options;
    juce::StreamingSocket listener;
    juce::CriticalSection listenerLock; // the socket is closed from either thread
    juce::CriticalSection lock; // guards status, message and callbackUrl
    juce::String requestId;
    juce::String state;
    juce::String redirectUri;
    juce::String callbackUrl;
    Status status = Status::pending;
    juce::String message;
    juce::int64 expiresAt = 0;
    int port = -1;

    JUCE_DECLARE_NON_COPYABLE (ExternalAuthCallbackServer)
};
} // namespace varnel
