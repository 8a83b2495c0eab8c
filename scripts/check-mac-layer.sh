#!/usr/bin/env bash
# Type-checks the macOS layer (platform/mac/*.mm, the drop hook, and
# plugin/mac/*.mm, the web view's home) on Linux with clang and GNUstep's AppKit
# headers. GNUstep has most of the AppKit and runtime calls they make; the rest
# (WKWebView, file-promise receivers, associated objects, a few pasteboard names,
# juce::NSViewComponent) come from the small stand-ins in
# scripts/mac-layer-stand-ins, so this catches syntax, type and selector
# mistakes, not macOS-only behaviour. Opt-in; not part of scripts/test.sh.
# Needs the packages in scripts/mac-layer-check-packages.txt (installed here when missing).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
juce_dir="${VARNEL_JUCE_DIR:-$root/.deps/juce-8.0.6}"
stand_ins="$root/scripts/mac-layer-stand-ins"

missing=()
while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$root/scripts/mac-layer-check-packages.txt"
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then run=(); else run=(sudo); fi
    "${run[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

gnustep_headers="$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)"
gcc_objc="$(dirname "$(gcc -print-file-name=include/objc/runtime.h)")/.."

status=0
for source in "$root"/platform/mac/*.mm "$root"/plugin/mac/*.mm; do
    printf '== %s\n' "${source#"$root"/}"
    if ! clang++ -x objective-c++ -std=c++17 -fsyntax-only -fobjc-runtime=gcc -fblocks -fobjc-exceptions \
            -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1 \
            -Wall -Wextra -Wno-unused-parameter -Werror \
            -isystem "$gnustep_headers" -isystem "$gcc_objc" -I "$stand_ins" \
            -I "$juce_dir/modules" -I "$root/platform" \
            -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_WEB_BROWSER=1 -DJUCE_USE_CURL=0 \
            -include "$stand_ins/stand-ins.h" \
            "$source"; then
        status=1
    fi
done
exit "$status"
