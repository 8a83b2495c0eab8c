// A module the image-pinning test loads and closes as a host loads and unloads a plug-in.
extern "C" __attribute__ ((visibility ("default"))) int varnelPinProbe()
{
    return 1;
}
