// ?mock=1: runs the reference page in an ordinary browser against the SDK's
// mock bridge (drops of audio files from the desktop import, exports land in
// memory, sign-in completes through a mock identity step). Inside the plug-in
// the real bridge exists and nothing is installed.

import { installMockBridge } from "/sdk/mock.js";

if (new URLSearchParams(location.search).get("mock") === "1") {
  installMockBridge({ routes: null });
}
