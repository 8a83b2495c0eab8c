// Prints how long the plug-in's editor takes to show its loading overlay and
// to have the hosted page ready, next to a bare web browser component loading
// the same page in the same run, so the figure shows what the editor adds over
// the web view itself.
//
//   varnel_editor_bench <page URL> [runs]     (on an X display)
//
// A JUCE application, because the web view's child process re-runs this
// executable, and the web view needs a window on screen to load into.
#include "VarnelAudioProcessorEditor.h"
#include "support/ScriptedJuceApplication.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
juce::String pageUrl;
int measuredRuns = 5;

constexpr int pageTimeoutMs = 30000;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

/** The baseline: the framework's web view with nothing on top. */
class BareBrowser : public juce::WebBrowserComponent
{
public:
    BareBrowser()
        : juce::WebBrowserComponent (juce::WebBrowserComponent::Options {})
    {
    }

    std::function<void (bool)> onFinished;

    void pageFinishedLoading (const juce::String& url) override
    {
        if (url.startsWithIgnoreCase ("http") && onFinished)
            onFinished (true);
    }

    bool pageLoadHadNetworkError (const juce::String&) override
    {
        if (onFinished)
            onFinished (false);

        return false;
    }
};

class BenchWindow : public juce::DocumentWindow
{
public:
    BenchWindow()
        : juce::DocumentWindow ("Varnel editor bench", juce::Colours::black, 0)
    {
        setSize (840, 600);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

struct Series
{
    std::vector<double> values;

    void print (const char* what) const
    {
        if (values.empty())
        {
            std::printf ("%-44s no successful run\n", what);
            return;
        }

        auto sorted = values;
        std::sort (sorted.begin(), sorted.end());
        const auto n = sorted.size();
        const auto median = n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
        std::printf ("%-44s median %9.1f ms   min %9.1f ms   (%zu runs)\n", what, median, sorted.front(), n);
    }
};

/** Runs the measurements one after another on the message thread. */
class EditorStartupBench : private juce::Timer
{
public:
    void start()
    {
        window = std::make_unique<BenchWindow>();
        // Let the window reach the screen before anything is timed.
        juce::Timer::callAfterDelay (500, [this]
                                     { nextStep(); });
    }

    int failures = 0;

private:
    enum class Kind
    {
        editor,
        bare
    };

    void nextStep()
    {
        // One unmeasured warm-up pair first; the order alternates so neither
        // side always runs with the other's teardown just behind it.
        if (run > measuredRuns)
        {
            finish();
            return;
        }

        const auto editorFirst = run % 2 == 0;
        const auto kind = (stepInRun == 0) == editorFirst ? Kind::editor : Kind::bare;

        if (kind == Kind::editor)
            startEditor();
        else
            startBare();
    }

    void startEditor()
    {
        const auto started = nowMs();
        editor = std::make_unique<VarnelAudioProcessorEditor> (processor);
        const auto constructed = nowMs();

        if (! editor->getLoadingOverlay().isVisible())
            std::printf ("run %d: the overlay is not visible after construction\n", run);

        auto& browser = editor->getBrowser();
        // The editor's own callbacks switch its layout; they must still run.
        auto previousReady = browser.onHostedPageReady;
        auto previousFallback = browser.onOfflineFallbackShown;

        browser.onHostedPageReady = [this, previousReady, started, constructed]
        {
            if (previousReady)
                previousReady();

            completed (Kind::editor, true, constructed - started, nowMs() - started);
        };
        browser.onOfflineFallbackShown = [this, previousFallback, started, constructed]
        {
            if (previousFallback)
                previousFallback();

            completed (Kind::editor, false, constructed - started, nowMs() - started);
        };

        window->setContentNonOwned (editor.get(), true);
        startTimer (pageTimeoutMs);
    }

    void startBare()
    {
        const auto started = nowMs();
        bare = std::make_unique<BareBrowser>();
        bare->goToURL (pageUrl);
        const auto constructed = nowMs();

        bare->onFinished = [this, started, constructed] (bool ok)
        {
            completed (Kind::bare, ok, constructed - started, nowMs() - started);
        };

        bare->setSize (840, 600);
        window->setContentNonOwned (bare.get(), true);
        startTimer (pageTimeoutMs);
    }

    void completed (Kind kind, bool ok, double constructionMs, double readyMs)
    {
        if (! isTimerRunning())
            return; // a late second callback of a finished step

        stopTimer();
        const auto name = kind == Kind::editor ? "editor" : "bare  ";

        if (ok)
            std::printf ("run %d %s: constructed %8.1f ms, page ready %8.1f ms%s\n",
                         run,
                         name,
                         constructionMs,
                         readyMs,
                         run == 0 ? "  (warm-up)" : "");
        else
            fail (juce::String (name).trim() + " reached the offline or error page");

        if (ok && run > 0)
        {
            (kind == Kind::editor ? editorConstructed : bareConstructed).values.push_back (constructionMs);
            (kind == Kind::editor ? editorReady : bareReady).values.push_back (readyMs);
        }

        std::fflush (stdout);

        // Not from inside the web view's own callback: tear down afterwards.
        juce::MessageManager::callAsync ([this]
                                         { endStep(); });
    }

    void timerCallback() override
    {
        stopTimer();
        fail ("no page ready within " + juce::String (pageTimeoutMs) + " ms");
        endStep();
    }

    void fail (const juce::String& why)
    {
        ++failures;
        std::printf ("run %d: %s\n", run, why.toRawUTF8());

        if (editor != nullptr)
            std::printf ("%s\n", editor->getBrowser().buildStatusSummary().toRawUTF8());
    }

    void endStep()
    {
        window->clearContentComponent();
        editor.reset();
        bare.reset();

        if (++stepInRun == 2)
        {
            stepInRun = 0;
            ++run;
        }

        // A short pause lets the last web view's processes finish exiting.
        juce::Timer::callAfterDelay (300, [this]
                                     { nextStep(); });
    }

    void finish()
    {
        std::printf ("\nPage %s, %d measured runs after one warm-up:\n", pageUrl.toRawUTF8(), measuredRuns);
        editorConstructed.print ("editor: construction to overlay shown");
        editorReady.print ("editor: construction to hosted page ready");
        bareConstructed.print ("bare web view: construction + goToURL");
        bareReady.print ("bare web view: construction to page finished");
        std::fflush (stdout);

        window.reset();
        juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (failures == 0 ? 0 : 1);
        juce::JUCEApplicationBase::quit();
    }

    VarnelAudioProcessor processor;
    std::unique_ptr<BenchWindow> window;
    std::unique_ptr<VarnelAudioProcessorEditor> editor;
    std::unique_ptr<BareBrowser> bare;
    int run = 0, stepInRun = 0;
    Series editorConstructed, editorReady, bareConstructed, bareReady;
};

} // namespace

int main (int argc, char* argv[])
{
    using varnel::test::ScriptedJuceApplication;

    if (! ScriptedJuceApplication::isWebViewChild (argc, argv))
    {
        if (argc < 2 || std::strncmp (argv[1], "http", 4) != 0)
        {
            std::fprintf (stderr, "usage: %s <page URL> [runs]\n", argv[0]);
            return 2;
        }

        pageUrl = argv[1];
        measuredRuns = argc >= 3 ? juce::jmax (1, std::atoi (argv[2])) : 5;
        // The editor takes its page from here, as in a host.
        ::setenv ("VARNEL_VST_URL", argv[1], 1);
    }

    // The editor logs every load event; the figures should stand alone.
    static SilentLogger silent;
    static std::unique_ptr<EditorStartupBench> bench;

    ScriptedJuceApplication::onStart = []
    {
        juce::Logger::setCurrentLogger (&silent);
        bench = std::make_unique<EditorStartupBench>();
        bench->start();
    };
    ScriptedJuceApplication::onStop = []
    {
        bench.reset();
        juce::Logger::setCurrentLogger (nullptr);
    };

    return ScriptedJuceApplication::run (argc, argv);
}
