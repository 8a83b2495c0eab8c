#include "HostedWebViewLoadState.h"

#include <gtest/gtest.h>

using varnel::HostedWebViewLoadState;
using State = HostedWebViewLoadState::VisibleState;

namespace
{
enum class Event
{
    start,
    sameDocument,
    hostedFinished,
    networkError,
    timer,
    timerNoReason,
    fallbackFinished,
    offlineRequested
};

bool apply (HostedWebViewLoadState& state, Event event, int index)
{
    switch (event)
    {
        case Event::start:
            state.startHostedNavigation();
            return true;
        case Event::sameDocument:
            return state.sameDocumentNavigation();
        case Event::hostedFinished:
            return state.hostedPageFinished();
        case Event::networkError:
            return state.networkError ("error " + juce::String (index));
        case Event::timer:
            return state.offlineFallbackTimerElapsed ("  no callback  ");
        case Event::timerNoReason:
            return state.offlineFallbackTimerElapsed (" \n ");
        case Event::fallbackFinished:
            return state.offlineFallbackPageFinished();
        case Event::offlineRequested:
            state.offlineFallbackRequested (" stopped twice ");
            return true;
    }

    return false;
}

struct Step
{
    Event event;
    bool returns;
    State state;
    const char* info;
};

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
};
} // namespace

TEST (HostedWebViewLoadState, FollowsTheLoadThroughEventSequences)
{
    using E = Event;
    const Sequence sequences[] {
        { "page loads", { { E::start, true, State::loading, "" }, { E::hostedFinished, true, State::hostedPage, "" } } },
        { "error then fallback", { { E::start, true, State::loading, "" }, { E::networkError, true, State::loading, "error 1" }, { E::timer, true, State::loading, "error 1" }, { E::fallbackFinished, true, State::offlineFallback, "error 1" } } },
        { "second error replaces the first", { { E::networkError, true, State::loading, "error 0" }, { E::networkError, true, State::loading, "error 1" } } },
        { "silence then fallback", { { E::timer, true, State::loading, "no callback" }, { E::timer, false, State::loading, "no callback" }, { E::fallbackFinished, true, State::offlineFallback, "no callback" } } },
        { "empty reason does nothing", { { E::timerNoReason, false, State::loading, "" }, { E::fallbackFinished, false, State::loading, "" } } },
        { "late hosted page is ignored", { { E::timer, true, State::loading, "no callback" }, { E::hostedFinished, false, State::loading, "no callback" }, { E::fallbackFinished, true, State::offlineFallback, "no callback" }, { E::hostedFinished, false, State::offlineFallback, "no callback" } } },
        { "retry from the offline page", { { E::timer, true, State::loading, "no callback" }, { E::fallbackFinished, true, State::offlineFallback, "no callback" }, { E::start, true, State::loading, "" }, { E::hostedFinished, true, State::hostedPage, "" } } },
        { "error after the page is shown", { { E::hostedFinished, true, State::hostedPage, "" }, { E::networkError, false, State::hostedPage, "" }, { E::timer, false, State::hostedPage, "" } } },
        { "fragment change while shown", { { E::hostedFinished, true, State::hostedPage, "" }, { E::sameDocument, true, State::hostedPage, "" } } },
        { "fragment change while loading", { { E::sameDocument, false, State::loading, "" } } },
        { "no error while fallback loads", { { E::timer, true, State::loading, "no callback" }, { E::networkError, false, State::loading, "no callback" }, { E::sameDocument, false, State::loading, "no callback" } } },
        { "failed load reported as finished", { { E::networkError, true, State::loading, "error 0" }, { E::hostedFinished, false, State::loading, "error 0" }, { E::timer, true, State::loading, "error 0" }, { E::fallbackFinished, true, State::offlineFallback, "error 0" } } },
        { "finish without request", { { E::fallbackFinished, false, State::loading, "" } } },
        // The page's content process ended twice while it was shown: the offline page, whatever came before.
        { "offline page wanted while shown", { { E::hostedFinished, true, State::hostedPage, "" }, { E::offlineRequested, true, State::loading, "stopped twice" }, { E::hostedFinished, false, State::loading, "stopped twice" }, { E::networkError, false, State::loading, "stopped twice" }, { E::timer, false, State::loading, "stopped twice" }, { E::fallbackFinished, true, State::offlineFallback, "stopped twice" } } },
        { "offline page wanted over a pending error", { { E::networkError, true, State::loading, "error 0" }, { E::offlineRequested, true, State::loading, "stopped twice" }, { E::fallbackFinished, true, State::offlineFallback, "stopped twice" }, { E::start, true, State::loading, "" } } },
    };

    for (const auto& sequence : sequences)
    {
        HostedWebViewLoadState state;
        int index = 0;

        for (const auto& step : sequence.steps)
        {
            EXPECT_EQ (apply (state, step.event, index), step.returns) << sequence.name << ", step " << index;
            EXPECT_EQ (state.getVisibleState(), step.state) << sequence.name << ", step " << index;
            EXPECT_EQ (state.getPendingNetworkErrorInfo(), step.info) << sequence.name << ", step " << index;
            ++index;
        }
    }
}

TEST (HostedWebViewLoadState, DisplayTexts)
{
    EXPECT_EQ (HostedWebViewLoadState::getDisplayText (State::loading), "loading");
    EXPECT_EQ (HostedWebViewLoadState::getDisplayText (State::hostedPage), "hosted page");
    EXPECT_EQ (HostedWebViewLoadState::getDisplayText (State::offlineFallback), "offline fallback");
    EXPECT_EQ (HostedWebViewLoadState::getDisplayText (static_cast<State> (7)), "unknown");
}
