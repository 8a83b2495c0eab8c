#!/usr/bin/env bash
# Developer ID signing and notarisation of the macOS release, one step per call, as the
# release workflow (.github/workflows/release.yml) runs them and a maker can by hand:
#   scripts/mac-sign.sh bundles [build dir]     sign the VST3, AU and Standalone (hardened runtime,
#                                               secure timestamp), check them, notarise and staple them
#   scripts/mac-sign.sh installer [build dir]   sign the installer scripts/package.sh made, check it,
#                                               notarise and staple it
# Run "bundles" before scripts/mac-ci.sh validate and scripts/package.sh, "installer" after them.
# Without a signing identity it signs nothing and says so (a notice, not a failure). What it
# signs with comes from the environment (the workflow maps the repository secrets of the same
# names); it prints none of it:
#   VARNEL_MAC_APP_IDENTITY           "Developer ID Application: <name> (<team id>)"
#   VARNEL_MAC_INSTALLER_IDENTITY     "Developer ID Installer: <name> (<team id>)"
#   VARNEL_MAC_CERTIFICATES_P12       both identities as one .p12, in base64, and
#   VARNEL_MAC_CERTIFICATES_PASSWORD  its password (by hand: leave both unset to sign with your keychains)
# and, to notarise, one of three sets:
#   VARNEL_NOTARY_KEY, VARNEL_NOTARY_KEY_ID, VARNEL_NOTARY_ISSUER        an App Store Connect API key (.p8 text)
#   VARNEL_NOTARY_APPLE_ID, VARNEL_NOTARY_TEAM_ID, VARNEL_NOTARY_PASSWORD an Apple ID, app-specific password
#   VARNEL_NOTARY_PROFILE   by hand: a profile saved with "xcrun notarytool store-credentials"
# Apple serves a ticket minutes after accepting; stapling tries 10 times, VARNEL_STAPLE_PAUSE
# seconds apart (default 30).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() { sed -n '2,21p' "$0" >&2; exit 2; }

step="${1:-}"
case "$step" in bundles|installer) ;; *) usage ;; esac
build="${2:-$root/build}"
[ -d "$build" ] || { echo "mac-sign: no build tree $build; build first (scripts/mac-ci.sh build)" >&2; exit 1; }
build="$(cd "$build" && pwd)"
artefacts="$build/plugin/Varnel_artefacts/RelWithDebInfo"
# JUCE writes each format's entitlements here, from juce_add_plugin's hardened-runtime options.
entitlements="$build/plugin/Varnel_artefacts/JuceLibraryCode"

say() { printf '[mac-sign] %s\n' "$*"; }

# An annotation on the workflow's run page; a plain line by hand.
annotate() {
    local level="$1" title="$2" text="$3"
    if [ "${GITHUB_ACTIONS:-}" = true ]; then
        printf '::%s title=%s::%s\n' "$level" "$title" "$text"
    else
        printf '[mac-sign] %s: %s\n' "$title" "$text"
    fi
}

fail() {
    annotate error "Signing failed" "$*"
    exit 1
}

staple_attempts=10
staple_pause="${VARNEL_STAPLE_PAUSE:-30}"
case "$staple_pause" in ''|*[!0-9]*) fail "VARNEL_STAPLE_PAUSE is \"$staple_pause\", not a whole number of seconds" ;; esac

is_set() { [ -n "${!1:-}" ]; }

# The names among the arguments that are not set, blank-separated.
unset_names() {
    local name names=""
    for name in "$@"; do
        is_set "$name" || names="$names $name"
    done
    printf '%s' "${names# }"
}

# How to notarise: one complete set of credentials, or none. Sets notary_args.
notary_args=()
choose_notary() {
    local names missing way=""
    for names in "VARNEL_NOTARY_KEY VARNEL_NOTARY_KEY_ID VARNEL_NOTARY_ISSUER" \
                 "VARNEL_NOTARY_APPLE_ID VARNEL_NOTARY_TEAM_ID VARNEL_NOTARY_PASSWORD" \
                 "VARNEL_NOTARY_PROFILE"; do
        # shellcheck disable=SC2086 # the names are single words
        missing="$(unset_names $names)"
        if [ "$missing" = "$names" ]; then continue; fi
        [ -z "$missing" ] || fail "notarisation needs all of $names; $missing not set"
        [ -z "$way" ] || fail "set one way of notarising, not several ($way; $names)"
        way="$names"
    done
    case "$way" in
        VARNEL_NOTARY_KEY\ *)
            printf '%s\n' "$VARNEL_NOTARY_KEY" | write_private "$work/notary-key.p8"
            notary_args=(--key "$work/notary-key.p8" --key-id "$VARNEL_NOTARY_KEY_ID" --issuer "$VARNEL_NOTARY_ISSUER") ;;
        VARNEL_NOTARY_APPLE_ID\ *)
            notary_args=(--apple-id "$VARNEL_NOTARY_APPLE_ID" --team-id "$VARNEL_NOTARY_TEAM_ID" --password "$VARNEL_NOTARY_PASSWORD") ;;
        VARNEL_NOTARY_PROFILE)
            notary_args=(--keychain-profile "$VARNEL_NOTARY_PROFILE") ;;
    esac
}

# Signing happens when any signing name is set; then every one that this step and this way of
# signing need must be: each step only the identity it signs with, so a maker can sign and
# validate the bundles before holding an installer identity.
choose_signing() {
    local signing="VARNEL_MAC_APP_IDENTITY VARNEL_MAC_INSTALLER_IDENTITY VARNEL_MAC_CERTIFICATES_P12 VARNEL_MAC_CERTIFICATES_PASSWORD"
    local notary="VARNEL_NOTARY_KEY VARNEL_NOTARY_KEY_ID VARNEL_NOTARY_ISSUER VARNEL_NOTARY_APPLE_ID VARNEL_NOTARY_TEAM_ID VARNEL_NOTARY_PASSWORD VARNEL_NOTARY_PROFILE"
    # shellcheck disable=SC2086 # the names are single words
    if [ "$(unset_names $signing)" = "$signing" ]; then
        [ "$(unset_names $notary)" = "$notary" ] ||
            fail "notarisation credentials are set but no signing identity (VARNEL_MAC_APP_IDENTITY, VARNEL_MAC_INSTALLER_IDENTITY)"
        annotate notice "Signing skipped" "No Developer ID identity is set (the VARNEL_MAC_* secrets), so the $step stays unsigned and unnotarised: Gatekeeper blocks it on other Macs."
        exit 0
    fi
    local needed=VARNEL_MAC_APP_IDENTITY
    [ "$step" = bundles ] || needed=VARNEL_MAC_INSTALLER_IDENTITY
    if is_set VARNEL_MAC_CERTIFICATES_P12 || is_set VARNEL_MAC_CERTIFICATES_PASSWORD; then
        needed="$needed VARNEL_MAC_CERTIFICATES_P12 VARNEL_MAC_CERTIFICATES_PASSWORD"
    fi
    # shellcheck disable=SC2086 # the names are single words
    [ -z "$(unset_names $needed)" ] || fail "signing needs $(unset_names $needed) too"
}

# Standard input into a file only its owner reads; the umask is the subshell's alone, so what the
# tools write elsewhere (the bundles' seals above all) keeps the modes a user and a host can read.
write_private() { (umask 077 && cat > "$1"); }

# A keychain of its own for the certificates from the environment, on the search list only
# while this runs; the user's own list comes back and the keychain goes when it ends, however.
work=""
keychain=""
keychain_args=()
saved_keychains=()
clean_up() {
    if [ -n "$keychain" ]; then
        security list-keychains -d user -s ${saved_keychains[@]+"${saved_keychains[@]}"} >/dev/null 2>&1 || true
        security delete-keychain "$keychain" >/dev/null 2>&1 || true
    fi
    if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap clean_up EXIT
trap 'exit 1' HUP INT TERM

prepare_keychain() {
    is_set VARNEL_MAC_CERTIFICATES_P12 || return 0
    local line
    while IFS= read -r line; do
        line="${line#"${line%%[![:space:]]*}"}"
        line="${line#\"}"
        line="${line%\"}"
        if [ -n "$line" ]; then saved_keychains+=("$line"); fi
    done < <(security list-keychains -d user)
    # Restoring an empty list would take the user's own keychains off it.
    [ "${#saved_keychains[@]}" -gt 0 ] || fail "could not read the keychain search list (security list-keychains -d user)"

    keychain="$work/varnel-signing.keychain-db"
    local password
    password="$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
    security create-keychain -p "$password" "$keychain"
    security set-keychain-settings -lut 21600 "$keychain"
    security unlock-keychain -p "$password" "$keychain"
    printf '%s' "$VARNEL_MAC_CERTIFICATES_P12" | base64 --decode 2>/dev/null | write_private "$work/certificates.p12" ||
        fail "VARNEL_MAC_CERTIFICATES_P12 is not base64 (base64 -i certificates.p12 makes it)"
    security import "$work/certificates.p12" -k "$keychain" -f pkcs12 -P "$VARNEL_MAC_CERTIFICATES_PASSWORD" \
        -T /usr/bin/codesign -T /usr/bin/productsign >/dev/null
    rm -f "$work/certificates.p12"
    # Lets codesign and productsign use the keys without a dialog nobody would answer.
    security set-key-partition-list -S apple-tool:,apple: -s -k "$password" "$keychain" >/dev/null
    security list-keychains -d user -s "$keychain" ${saved_keychains[@]+"${saved_keychains[@]}"}
    keychain_args=(--keychain "$keychain")
    say "signing identities imported into a temporary keychain"
}

# One field of notarytool's one-line JSON answer.
json_field() {
    printf '%s\n' "$2" | sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\"\([^\"]*\)\".*/\1/p" | sed -n 1p
}

# Submits a file to Apple's notary service and waits for its verdict; prints the service's
# log of the problems when it refuses.
notarise() {
    local file="$1" answer status id
    say "notarising $(basename "$file") (this takes minutes)"
    answer="$(xcrun notarytool submit "$file" ${notary_args[@]+"${notary_args[@]}"} --wait --timeout 1h --output-format json)" || true
    status="$(json_field status "$answer")"
    id="$(json_field id "$answer")"
    say "notarisation of $(basename "$file"): ${status:-no answer} (submission ${id:-none})"
    if [ "$status" != Accepted ]; then
        if [ -n "$id" ]; then xcrun notarytool log "$id" ${notary_args[@]+"${notary_args[@]}"} || true; fi
        fail "Apple's notary service did not accept $(basename "$file") (status \"${status:-none}\"); its log is above"
    fi
}

# Staples the notary service's ticket to an item it accepted. The service serves a new ticket
# only minutes later, and until then stapler fails ("Record not found", exit 65).
staple() {
    local item="$1" attempt=1
    until xcrun stapler staple "$item"; do
        [ "$attempt" -lt "$staple_attempts" ] ||
            fail "Apple's notary service accepted $(basename "$item") but served no ticket to staple after $staple_attempts tries ${staple_pause}s apart; the notarisation stands: staple it later with \"xcrun stapler staple\""
        say "no ticket for $(basename "$item") yet (try $attempt of $staple_attempts); trying again in ${staple_pause}s"
        sleep "$staple_pause"
        attempt=$((attempt + 1))
    done
    xcrun stapler validate "$item" || fail "the ticket stapled to $(basename "$item") does not validate (xcrun stapler validate)"
}

# Every file readable and every folder searchable by all: a seal only its owner reads fails
# codesign -v and spctl for everyone else once installed, and the signature covers no modes.
readable_by_all() {
    chmod -R a+rX "$1"
}

sign_bundles() {
    # What ships (VST3, AU) and the Standalone, each with JUCE's entitlements for it.
    local bundles="VST3/Varnel.vst3:Varnel_VST3 AU/Varnel.component:Varnel_AU Standalone/Varnel.app:Varnel_Standalone"
    local item bundle target
    for item in $bundles; do
        bundle="$artefacts/${item%%:*}"
        target="${item#*:}"
        [ -d "$bundle" ] || fail "no $bundle; build first (scripts/mac-ci.sh build)"
        [ -f "$entitlements/$target.entitlements" ] || fail "no $entitlements/$target.entitlements; configure on a Mac first"
    done

    for item in $bundles; do
        bundle="$artefacts/${item%%:*}"
        target="${item#*:}"
        # Signs every architecture of the universal binary, replacing the linker's ad-hoc signature.
        codesign --force --options runtime --timestamp --sign "$VARNEL_MAC_APP_IDENTITY" \
            --entitlements "$entitlements/$target.entitlements" ${keychain_args[@]+"${keychain_args[@]}"} "$bundle"
        readable_by_all "$bundle"
        check_bundle "$bundle"
    done

    if [ "${#notary_args[@]}" -eq 0 ]; then
        annotate warning "Not notarised" "No notarisation credentials are set (the VARNEL_NOTARY_* secrets): the bundles are signed, but Gatekeeper blocks them on other Macs until they are notarised."
        return 0
    fi
    # One submission for the three; the tickets are stapled to each bundle.
    local stage="$work/bundles"
    mkdir -p "$stage"
    for item in $bundles; do
        bundle="$artefacts/${item%%:*}"
        ditto "$bundle" "$stage/$(basename "$bundle")"
    done
    ditto -c -k --sequesterRsrc "$stage" "$work/Varnel-bundles.zip"
    notarise "$work/Varnel-bundles.zip"
    for item in $bundles; do
        bundle="$artefacts/${item%%:*}"
        staple "$bundle"
        readable_by_all "$bundle"
        # Gatekeeper's verdict: an app by the rule for launching it, a plug-in as code a host opens.
        case "$bundle" in
            *.app) spctl --assess --type execute --verbose "$bundle" ;;
            *)     spctl --assess --type open --context context:primary-signature --verbose "$bundle" ;;
        esac
    done
    say "bundles signed, notarised and stapled"
}

# The signature is sound, and each architecture carries the hardened runtime, a secure
# timestamp and the Developer ID identity (codesign's -dvv names them, on standard error).
check_bundle() {
    local bundle="$1" arch shown flags
    codesign --verify --deep --strict --verbose=2 "$bundle"
    for arch in $(lipo -archs "$bundle/Contents/MacOS/Varnel"); do
        shown="$(codesign --display --verbose=2 --architecture "$arch" "$bundle" 2>&1)"
        # The code directory's flags, as in "flags=0x10000(runtime)".
        flags=""
        case "$shown" in *"flags="*) flags="${shown#*flags=}"; flags="${flags%%)*}" ;; esac
        case "$flags" in *runtime*) ;; *) fail "$(basename "$bundle") ($arch) is not signed with the hardened runtime" ;; esac
        case "$shown" in *"Timestamp="*) ;; *) fail "$(basename "$bundle") ($arch) has no secure timestamp" ;; esac
        case "$shown" in *"Authority=Developer ID Application:"*) ;; *) fail "$(basename "$bundle") ($arch) is not signed with a Developer ID Application identity" ;; esac
        say "$(basename "$bundle") $arch: signed (Developer ID, hardened runtime, timestamp)"
    done
}

sign_installer() {
    # shellcheck source=/dev/null
    . "$build/varnel-identity.sh"
    local pkg="$build/package/Varnel-$VARNEL_VERSION-macos.pkg"
    [ -f "$pkg" ] || fail "no $pkg; package first (scripts/package.sh $build)"
    local signed
    signed="$work/$(basename "$pkg")"
    productsign --sign "$VARNEL_MAC_INSTALLER_IDENTITY" --timestamp ${keychain_args[@]+"${keychain_args[@]}"} "$pkg" "$signed" >/dev/null
    mv -f "$signed" "$pkg"
    pkgutil --check-signature "$pkg" >/dev/null || fail "$(basename "$pkg") carries no valid signature after productsign"
    say "$(basename "$pkg"): signed (Developer ID Installer, timestamp)"

    if [ "${#notary_args[@]}" -eq 0 ]; then
        annotate warning "Not notarised" "No notarisation credentials are set (the VARNEL_NOTARY_* secrets): the installer is signed, but Gatekeeper blocks it on other Macs until it is notarised."
        return 0
    fi
    notarise "$pkg"
    staple "$pkg"
    spctl --assess --type install --verbose "$pkg"
    say "installer signed, notarised and stapled"
}

choose_signing
# The secrets' folder: the API key, the certificates and the keychain, for its owner alone.
work="$(mktemp -d)"
chmod 700 "$work"
choose_notary
prepare_keychain
case "$step" in
    bundles)   sign_bundles ;;
    installer) sign_installer ;;
esac
