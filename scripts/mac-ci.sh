#!/usr/bin/env bash
# The macOS steps of the release workflow (.github/workflows/release.yml), one per call,
# so a maker can run the same steps by hand on a Mac:
#   scripts/mac-ci.sh juce       fetch the JUCE 8 release VARNEL_JUCE_TAG and apply patches/juce
#   scripts/mac-ci.sh build      VST3, AU and Standalone in build/ (x86_64 + arm64 when it links),
#                                and the test executables in build-mac-tests/ (this Mac's own arch)
#   scripts/mac-ci.sh test       the suites that need no display: bridge, platform core, VST3 hosting
#   scripts/mac-ci.sh validate   the bundles' identities and macOS version, Steinberg's VST3 validator
#                                and auval (the step "auval" alone: the AU's registration and auval)
#   scripts/mac-ci.sh shipped    every file of the zip and the installer readable by all (after packaging)
# Needs Xcode's command line tools, CMake, Ninja and GoogleTest (the workflow installs them).
# Signing and notarisation are scripts/mac-sign.sh's; the oldest macOS is CMakeLists.txt's to set.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

juce_tag="${VARNEL_JUCE_TAG:-8.0.6}"
juce_dir="$root/.deps/juce-release-$juce_tag"
vst3_sdk_tag="${VARNEL_VST3_SDK_TAG:-v3.7.12_build_20}"
archs="${VARNEL_MAC_ARCHS:-x86_64;arm64}"
build="$root/build"
tests="$root/build-mac-tests"
artefacts="$build/plugin/Varnel_artefacts/RelWithDebInfo"

# What ships, under $artefacts.
bundles="VST3/Varnel.vst3 AU/Varnel.component Standalone/Varnel.app"

say() { printf '[mac-ci] %s\n' "$*"; }

# The oldest macOS one architecture of a bundle's binary loads on, as its load commands say.
minimum_macos() {
    # awk reads to the end: stopping early would fail otool's pipe under pipefail.
    otool -arch "$2" -l "$1/Contents/MacOS/Varnel" |
        awk '/LC_BUILD_VERSION|LC_VERSION_MIN_MACOSX/ { command = 1 }
             command && !done && ($1 == "minos" || $1 == "version") { print $2; done = 1 }'
}

fetch_juce() {
    if [ -f "$juce_dir/.varnel-ready" ]; then
        say "JUCE $juce_tag: present"
        return
    fi
    rm -rf "$juce_dir"
    git clone --quiet --depth 1 --branch "$juce_tag" https://github.com/juce-framework/JUCE.git "$juce_dir"
    for p in "$root"/patches/juce/*.patch; do
        [ -e "$p" ] || continue
        say "JUCE: applying $(basename "$p")"
        patch -d "$juce_dir" -p1 --forward --quiet < "$p"
    done
    touch "$juce_dir/.varnel-ready"
}

build_all() {
    [ -f "$juce_dir/.varnel-ready" ] || fetch_juce
    # What ships: every format, for both architectures, with no test code (GoogleTest
    # from the package manager is built for one architecture only).
    bash scripts/build.sh "$build" "-DVARNEL_JUCE_DIR=$juce_dir" "-DCMAKE_OSX_ARCHITECTURES=$archs" \
        -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF
    local bundle arch
    for bundle in $bundles; do
        for arch in $(lipo -archs "$artefacts/$bundle/Contents/MacOS/Varnel"); do
            say "$(basename "$bundle") $arch: macOS $(minimum_macos "$artefacts/$bundle" "$arch") or later"
        done
    done
    # The tests, with the plug-in they load, for this Mac's own architecture.
    bash scripts/build.sh "$tests" "-DVARNEL_JUCE_DIR=$juce_dir" -DVARNEL_BUILD_BENCH=OFF
}

run_tests() {
    # Editors with a web view need a logged-in window server; these suites need none.
    (cd "$tests" && ctest --output-on-failure --timeout 600 -L '^(bridge|platform|plugin-host)$')
}

# Each bundle's Info.plist against the identities of the top CMakeLists.
check_identities() {
    # shellcheck source=/dev/null
    . "$build/varnel-identity.sh"
    local failed=0
    expect() {
        local plist="$1" key="$2" wanted="$3" found
        found="$(plutil -extract "$key" raw -o - "$plist" 2>/dev/null || true)"
        if [ "$found" = "$wanted" ]; then
            say "$(basename "$(dirname "$(dirname "$plist")")") $key: $found"
        else
            say "FAILED: $plist $key is \"$found\", not \"$wanted\""
            failed=1
        fi
    }
    for bundle in "$artefacts/VST3/Varnel.vst3" "$artefacts/AU/Varnel.component"; do
        expect "$bundle/Contents/Info.plist" CFBundleIdentifier "$VARNEL_BUNDLE_ID"
        expect "$bundle/Contents/Info.plist" CFBundleShortVersionString "$VARNEL_VERSION"
    done
    local au="$artefacts/AU/Varnel.component/Contents/Info.plist"
    expect "$au" AudioComponents.0.manufacturer "$VARNEL_MANUFACTURER_CODE"
    expect "$au" AudioComponents.0.subtype "$VARNEL_EFFECT_PLUGIN_CODE"
    # Every slice built for the macOS that CMakeLists.txt names, and no other.
    local bundle arch found
    for bundle in $bundles; do
        for arch in $(lipo -archs "$artefacts/$bundle/Contents/MacOS/Varnel"); do
            found="$(minimum_macos "$artefacts/$bundle" "$arch")"
            if [ "$found" = "$VARNEL_MACOS_DEPLOYMENT_TARGET" ]; then
                say "$(basename "$bundle") $arch: macOS $found"
            else
                say "FAILED: $(basename "$bundle") $arch is built for macOS \"$found\", not \"$VARNEL_MACOS_DEPLOYMENT_TARGET\""
                failed=1
            fi
        done
    done
    return "$failed"
}

validate() {
    check_identities
    # shellcheck source=/dev/null
    . "$build/varnel-identity.sh"

    # Steinberg's own validator, built from the VST3 SDK release of the same line as JUCE's copy.
    local sdk="$root/.deps/vst3sdk-$vst3_sdk_tag"
    if [ ! -d "$sdk" ]; then
        git clone --quiet --depth 1 --recursive --shallow-submodules --branch "$vst3_sdk_tag" \
            https://github.com/steinbergmedia/vst3sdk.git "$sdk"
    fi
    cmake -S "$sdk" -B "$sdk/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF \
        -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF -DSMTG_ADD_VST3_PLUGINS_SAMPLES=OFF >/dev/null
    cmake --build "$sdk/build" --target validator
    local validator
    # sed, not head: it reads to the end, so find never writes into a closed pipe (pipefail).
    validator="$(find "$sdk/build" -type f -name validator -perm -u+x | sed -n 1p)"
    say "VST3: $validator"
    "$validator" "$artefacts/VST3/Varnel.vst3"

    validate_au
}

# auval finds Audio Units only where the system looks for them, and only once the
# component registrar has taken in a new bundle, which takes a moment after copying.
validate_au() {
    # shellcheck source=/dev/null
    . "$build/varnel-identity.sh"
    local components="$HOME/Library/Audio/Plug-Ins/Components"
    mkdir -p "$components"
    rm -rf "$components/Varnel.component"
    cp -R "$artefacts/AU/Varnel.component" "$components/"
    local type
    type="$(plutil -extract AudioComponents.0.type raw -o - "$components/Varnel.component/Contents/Info.plist")"
    local id="$type $VARNEL_EFFECT_PLUGIN_CODE $VARNEL_MANUFACTURER_CODE"

    # The registrar caches the list of components; a fresh one scans the folders again.
    killall -9 AudioComponentRegistrar 2>/dev/null || true
    local attempt listed registered=0
    for attempt in 1 2 3 4 5; do
        # Read whole before matching: a reader that stops early would fail auval's pipe.
        listed="$(auval -a 2>&1 || true)"
        case "$listed" in
            *"$id"*) registered=1; break ;;
        esac
        say "AU: $id not registered yet (attempt $attempt of 5)"
        [ "$attempt" -eq 5 ] || sleep 3
    done
    if [ "$registered" -ne 1 ]; then
        say "FAILED: auval -a does not list $id after 5 attempts; it lists these of $VARNEL_MANUFACTURER_CODE:"
        printf '%s\n' "$listed" | grep -F " $VARNEL_MANUFACTURER_CODE " || say "(none)"
        return 1
    fi
    say "AU: $id registered; auval -v $id"
    auval -v "$type" "$VARNEL_EFFECT_PLUGIN_CODE" "$VARNEL_MANUFACTURER_CODE"
}

# What ships, as a user unpacks the zip and as the installer lays the package out, readable by
# all and every folder searchable: the installer puts the bundles under /Library owned by root,
# where a seal only its owner reads fails codesign -v, spctl and a host for everyone else.
check_shipped() {
    # shellcheck source=/dev/null
    . "$build/varnel-identity.sh"
    local name="Varnel-$VARNEL_VERSION-macos" look bom found
    look="$(mktemp -d)"
    ditto -x -k "$build/package/$name.zip" "$look/zip"
    find "$look/zip" -mindepth 1 ! -type l \( ! -perm -0444 -o -type d ! -perm -0111 \) -print |
        while IFS= read -r found; do printf '%s: %s\n' "$name.zip" "${found#"$look/zip/"}"; done > "$look/unreadable"
    pkgutil --expand "$build/package/$name.pkg" "$look/pkg"
    for bom in "$look"/pkg/*.pkg/Bom; do
        [ -f "$bom" ] || { rm -rf "$look"; say "FAILED: $name.pkg holds no component package"; return 1; }
        # lsbom's symbolic mode, as ls prints it, and the path; a link's own mode counts for nothing.
        lsbom -p Mf "$bom" | awk -F '\t' -v part="$name.pkg $(basename "$(dirname "$bom")")" '
            { mode = $1; kind = substr(mode, 1, 1) }
            kind == "l" { next }
            substr(mode, 2, 1) != "r" || substr(mode, 5, 1) != "r" || substr(mode, 8, 1) != "r" ||
            (kind == "d" && (substr(mode, 4, 1) ~ /[-ST]/ || substr(mode, 7, 1) ~ /[-ST]/ || substr(mode, 10, 1) ~ /[-ST]/)) {
                print part ": " $2 " (" mode ")"
            }' >> "$look/unreadable"
    done
    if [ -s "$look/unreadable" ]; then
        say "FAILED: not readable by all (or a folder not searchable by all):"
        cat "$look/unreadable"
        rm -rf "$look"
        return 1
    fi
    rm -rf "$look"
    say "$name.zip and $name.pkg: every file readable by all"
}

case "${1:-}" in
    juce)     fetch_juce ;;
    build)    build_all ;;
    test)     run_tests ;;
    validate) validate ;;
    auval)    validate_au ;;
    shipped)  check_shipped ;;
    *)        sed -n '2,12p' "$0" >&2; exit 2 ;;
esac
