#!/usr/bin/env bash
# Makes what a user installs, from a build tree:
#   scripts/package.sh [build dir, default build] [output dir, default <build dir>/package]
# Linux: Varnel-<version>-linux-<arch>.tar.gz with Varnel.vst3, the Standalone and INSTALL.txt.
# macOS: Varnel-<version>-macos.zip with Varnel.vst3 and Varnel.component, and an
#        installer package Varnel-<version>-macos.pkg that puts each bundle in its folder.
# Prints the path of each file it made.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$build/package}"
artefacts="$build/plugin/Varnel_artefacts/RelWithDebInfo"

# Version and bundle id as the top CMakeLists set them for this build.
identity="$build/varnel-identity.sh"
[ -f "$identity" ] || { echo "package: no $identity; build first (scripts/build.sh $build)" >&2; exit 1; }
# shellcheck source=/dev/null
. "$identity"

need() {
    for path in "$@"; do
        [ -e "$path" ] || { echo "package: $path is missing; build the plug-in first" >&2; exit 1; }
    done
}

mkdir -p "$out"
out="$(cd "$out" && pwd)"

package_linux() {
    local arch name
    arch="$(uname -m)"
    name="Varnel-$VARNEL_VERSION-linux-$arch"
    local stage="$out/$name"
    need "$artefacts/VST3/Varnel.vst3" "$artefacts/Standalone/Varnel"

    rm -rf "$stage" "$out/$name.tar.gz"
    mkdir -p "$stage"
    cp -R "$artefacts/VST3/Varnel.vst3" "$stage/"
    cp "$artefacts/Standalone/Varnel" "$stage/Varnel"
    # The build keeps line tables for tests; a user has no use for them.
    find "$stage" -type f \( -name '*.so' -o -name Varnel \) -exec strip --strip-debug {} +

    cat > "$stage/INSTALL.txt" <<EOF
Varnel $VARNEL_VERSION for Linux ($arch)

  Varnel.vst3   the VST3 plug-in; a DAW lists it twice, as the effect
                "Varnel FX" and as the instrument "Varnel"
  Varnel        the Standalone app

Install the plug-in for yourself: copy the whole bundle into ~/.vst3
and rescan plug-ins in your DAW.

    mkdir -p ~/.vst3 && cp -R Varnel.vst3 ~/.vst3/

For every user of the machine, copy it into /usr/local/lib/vst3/ instead
(as root). The Standalone runs from anywhere: ./Varnel

The editor loads the Varnel app from its built-in address. To use another
app address, start the DAW (or the Standalone) with VARNEL_VST_URL set:

    VARNEL_VST_URL=http://127.0.0.1:5178/vst ./Varnel
    VARNEL_VST_URL=https://app.example.org/vst your-daw

The editor's web view needs WebKitGTK 4.1 and GTK 3 (on Debian and
Ubuntu: the packages libwebkit2gtk-4.1-0 and libgtk-3-0).
EOF

    tar -C "$out" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"
    rm -rf "$stage"
    echo "$out/$name.tar.gz"
}

package_macos() {
    local name="Varnel-$VARNEL_VERSION-macos"
    local vst3="$artefacts/VST3/Varnel.vst3" component="$artefacts/AU/Varnel.component"
    need "$vst3" "$component"
    rm -f "$out/$name.zip" "$out/$name.pkg"

    local stage
    stage="$(mktemp -d)"
    cp -R "$vst3" "$component" "$stage/"
    # Readable by all whatever the umask: the installer keeps these modes, under /Library, owned by root.
    chmod -R a+rX "$stage/Varnel.vst3" "$stage/Varnel.component"
    # ditto keeps the bundles' symbolic links, extended attributes and signatures.
    ditto -c -k "$stage" "$out/$name.zip"
    echo "$out/$name.zip"

    # Where each bundle goes: the system's plug-in folders, for every user.
    local -a places=(
        "Varnel.vst3       /Library/Audio/Plug-Ins/VST3        vst3"
        "Varnel.component  /Library/Audio/Plug-Ins/Components  component"
    )
    local parts=() bundle folder kind
    for place in "${places[@]}"; do
        read -r bundle folder kind <<<"$place"
        local root_dir="$stage/root-$kind"
        mkdir -p "$root_dir"
        cp -R "$stage/$bundle" "$root_dir/"
        # The root's own mode is what the installer gives the plug-in folder.
        chmod -R a+rX "$root_dir"
        # Not relocatable: the installer would otherwise update a copy found anywhere else on disk.
        pkgbuild --analyze --root "$root_dir" "$stage/$kind.plist" >/dev/null
        plutil -replace 0.BundleIsRelocatable -bool NO "$stage/$kind.plist"
        pkgbuild --root "$root_dir" --component-plist "$stage/$kind.plist" --install-location "$folder" \
            --identifier "$VARNEL_BUNDLE_ID.$kind" --version "$VARNEL_VERSION" "$stage/$kind.pkg" >/dev/null
        parts+=(--package "$stage/$kind.pkg")
    done
    productbuild ${parts[@]+"${parts[@]}"} "$out/$name.pkg" >/dev/null
    rm -rf "$stage"
    echo "$out/$name.pkg"
}

case "$(uname -s)" in
    Linux)  package_linux ;;
    Darwin) package_macos ;;
    *)      echo "package: no package form for $(uname -s)" >&2; exit 1 ;;
esac
