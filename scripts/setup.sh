#!/usr/bin/env bash
# Installs what the project needs on Debian 12 and prepares the JUCE 8 tree.
# Idempotent: a second run installs nothing and leaves the unpacked tree alone.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/.deps"
juce_version="8.0.6+ds-2"
juce_dir="$deps/juce-8.0.6"

say() { printf '[setup] %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
    local wanted missing=()
    mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$root/scripts/debian-packages.txt")
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        say "Debian packages: all present"
        return
    fi
    say "Debian packages: installing ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The mirror the machine already uses, so nothing here names a host of its own.
debian_mirror() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^(https?|ftp):/) { print $i; exit } }' /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || { echo "setup: no Debian mirror found in the machine's apt sources" >&2; exit 1; }
    printf '%s\n' "$uri"
}

# The unpacked tree is remade whenever the project's patches change.
patches_sum() {
    cat "$root"/patches/juce/*.patch 2>/dev/null | sha256sum | cut -d' ' -f1
}

fetch_juce() {
    if [ -f "$juce_dir/.varnel-ready" ] && [ "$(cat "$juce_dir/.varnel-ready")" = "$(patches_sum)" ]; then
        say "JUCE: $juce_dir ready"
        return
    fi
    if [ -f "$deps/src/juce_${juce_version}.dsc" ]; then
        unpack_juce
        return
    fi
    local apt_dir="$deps/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$deps/src"
    cat > "$apt_dir/trixie-src.sources" <<EOF
Types: deb-src
URIs: $(debian_mirror)
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    # A private configuration: the machine's own sources and lists stay untouched.
    local opts=(-o "Dir::Etc::sourcelist=$apt_dir/trixie-src.sources"
                -o "Dir::Etc::sourceparts=/dev/null"
                -o "Dir::State::Lists=$apt_dir/lists"
                -o "Dir::Cache::Archives=$apt_dir/archives"
                -o "Dir::Cache=$apt_dir/cache"
                -o "APT::Sandbox::User=root")
    mkdir -p "$apt_dir/cache"
    say "JUCE: fetching Debian's source package juce $juce_version"
    apt-get "${opts[@]}" -qq update
    (cd "$deps/src" && apt-get "${opts[@]}" -qq source --download-only "juce=$juce_version")
    unpack_juce
}

unpack_juce() {
    rm -rf "$juce_dir"
    # dpkg-source checks the .dsc checksums and applies Debian's patches.
    (cd "$deps/src" && dpkg-source -x "juce_${juce_version}.dsc" "$juce_dir")
    for p in "$root"/patches/juce/*.patch; do
        [ -e "$p" ] || continue
        say "JUCE: applying $(basename "$p")"
        patch -d "$juce_dir" -p1 --forward --quiet < "$p"
    done
    patches_sum > "$juce_dir/.varnel-ready"
}

install_npm_packages() {
    local sum
    sum="$(sha256sum "$root/package-lock.json" | cut -d' ' -f1)"
    if [ -f "$root/node_modules/.varnel-lock" ] && [ "$(cat "$root/node_modules/.varnel-lock")" = "$sum" ]; then
        say "npm packages: present"
        return
    fi
    say "npm packages: installing"
    (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
    printf '%s\n' "$sum" > "$root/node_modules/.varnel-lock"
}

install_debian_packages
fetch_juce
install_npm_packages
