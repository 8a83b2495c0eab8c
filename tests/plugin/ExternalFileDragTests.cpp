#include "ExternalFileDrag.h"

#include <gtest/gtest.h>

TEST (ExternalFileDrag, DeclinesWithoutAWindowAFileOrAMouseButton)
{
    const juce::TemporaryFile temporary (".wav");
    const auto file = temporary.getFile();
    ASSERT_TRUE (file.replaceWithText ("RIFF"));

    juce::Component offScreen;
    offScreen.setSize (100, 100);
    EXPECT_FALSE (varnel::startExternalFileDrag (offScreen, file));

    juce::Component window;
    window.setSize (200, 200);
    window.addToDesktop (0);
    window.setVisible (true);

    EXPECT_FALSE (varnel::startExternalFileDrag (window, file.getSiblingFile ("missing.wav")));

    // Nothing holds a button down here: starting anyway would capture the pointer.
    EXPECT_FALSE (varnel::startExternalFileDrag (window, file));

    window.removeFromDesktop();
}
