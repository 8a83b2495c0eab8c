#pragma once

namespace varnel
{
/** Keeps the loaded image (a shared library, a bundle's executable) that holds this
    address mapped until the process ends, however often the host closes it: the
    run-time classes and callbacks that point into it then never point at unmapped
    code. False when the loader cannot open that image again by its path (the main
    program, on Linux) or the address is in no image. */
bool pinImageContaining (const void* address);

/** pinImageContaining for this module's own image, once: what the macOS layer does
    before it leaves anything of the module in the object runtime or with WebKit. A
    module linked into the program itself needs no pin, as the program is never unloaded. */
void pinThisModule();
} // namespace varnel
