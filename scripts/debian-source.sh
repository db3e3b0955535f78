#!/usr/bin/env bash
# Fetches one file of a Debian source package from another release of
# Debian, checked against its SHA-256:
#
#   scripts/debian-source.sh PACKAGE SUITE SHA256 OUTPUT
#
# e.g. the orig tarball of a library newer than this release carries. apt
# reads that release's source index through a configuration of its own, in
# a folder beside OUTPUT that is removed afterwards: the machine's apt never
# sees the other release, so nothing can install its binary packages. The
# archive is the one the machine installs its own release from, as its apt
# configuration names it. Only the file asked for is fetched, as a mirror may
# lag behind with the others (the Debian changes, which we do not apply).
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 PACKAGE SUITE SHA256 OUTPUT" >&2
  exit 2
fi
package=$1 suite=$2 sha256=$3 output=$4

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The archives of this release's own suite: Debian's main archive, or the
# mirror the machine uses in its place.
uris=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' \
  "Release: $codename" "Target-Of: deb" "Component: main" | sort -u | tr '\n' ' ')
if [ -z "${uris// /}" ]; then
  echo "apt names no archive of Debian $codename to take $package from" >&2
  exit 1
fi

work=$(mktemp -d "$(dirname "$output")/apt.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/preferences" "$work/lists/partial" "$work/cache/archives/partial"
cat >"$work/sources/$suite.sources" <<EOF
Types: deb-src
URIs: $uris
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# Everything apt reads or writes is in the folder; as root it would fetch as
# the _apt user, who may not enter it.
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
  -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$work/preferences"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o Dir::State::Status=/dev/null -o APT::Sandbox::User="$(id -un)")

if ! apt-get "${apt_options[@]}" -qq update >"$work/log" 2>&1; then
  cat "$work/log" >&2
  exit 1
fi
# Lines of "'URI' NAME SIZE SHA256:HASH", one for each file of the package.
if ! files=$(apt-get "${apt_options[@]}" -qq source --print-uris --only-source "$package/$suite" \
  2>"$work/log"); then
  cat "$work/log" >&2
  exit 1
fi
uri=$(awk -v want="SHA256:$sha256" '$4 == want { gsub("\047", "", $1); print $1 }' <<<"$files")
if [ -z "$uri" ]; then
  echo "Debian $suite's $package has no file with SHA-256 $sha256; it has:" >&2
  echo "$files" >&2
  exit 1
fi
if ! /usr/lib/apt/apt-helper "${apt_options[@]}" download-file "$uri" "$work/file" \
  "SHA256:$sha256" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  exit 1
fi
mv "$work/file" "$output"
