#include "ModuleImage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

using namespace varnel;

namespace
{
bool isLoaded (const char* path)
{
    return ::dlopen (path, RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}
} // namespace

// What a host does to a plug-in it unloads: the last close unmaps the image, unless it is pinned.
TEST (ModuleImage, APinnedImageStaysMappedAfterItsLastClose)
{
    const auto* path = VARNEL_PIN_PROBE_PATH;

    for (const bool pin : { false, true })
    {
        auto* handle = ::dlopen (path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << ::dlerror();
        const auto* probe = ::dlsym (handle, "varnelPinProbe");
        ASSERT_NE (probe, nullptr);

        if (pin)
        {
            EXPECT_TRUE (pinImageContaining (probe));
            EXPECT_TRUE (pinImageContaining (probe)); // and again, as the first hook of each format's copy would
        }

        ::dlclose (handle);
        EXPECT_EQ (isLoaded (path), pin) << "pinned: " << pin;
    }
}

TEST (ModuleImage, AnAddressInNoImageIsNotPinned)
{
    const auto heap = std::make_unique<int> (7);
    EXPECT_FALSE (pinImageContaining (heap.get()));
    EXPECT_FALSE (pinImageContaining (nullptr));
}
