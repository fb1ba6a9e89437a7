# Checks a Debian package built by CPack: bash check-package.sh PACKAGE.deb
# It holds the program, the launcher, the desktop entry, the metadata, the icons, the man
# pages, the licence and the schema under /usr, and its control fields are those of Rackmere.
set -u -o pipefail

if [ $# -ne 1 ]; then
  echo "usage: bash check-package.sh PACKAGE.deb" >&2
  exit 2
fi
deb=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

contents=$(dpkg-deb --contents "$deb") || { echo "FAIL: dpkg-deb cannot read $deb" >&2; exit 1; }
id=net.frostjam.Rackmere
expected=(
  "-rwxr-xr-x ./usr/bin/rackmere"
  "-rwxr-xr-x ./usr/bin/rackmere-launcher"
  "-rwxr-xr-x ./usr/bin/rackmere-cli"
  "-rw-r--r-- ./usr/share/applications/$id.desktop"
  "-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$id.svg"
  "-rw-r--r-- ./usr/share/man/man1/rackmere.1.gz"
  "-rw-r--r-- ./usr/share/man/man1/rackmere-launcher.1.gz"
  "-rw-r--r-- ./usr/share/man/man1/rackmere-cli.1.gz"
  "-rw-r--r-- ./usr/share/doc/rackmere/LICENSE"
  "-rw-r--r-- ./usr/share/rackmere/schema.sql"
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
# dpkg-deb lists: mode owner size date time path
listed=$(awk '{ print $1, $6 }' <<<"$contents")
for entry in "${expected[@]}"; do
  grep -qxF -- "$entry" <<<"$listed" || fail "the package does not hold ${entry#* } as ${entry%% *}"
done
grep -v ' \./usr/' <<<"$listed" | grep -qv ' \./$' && fail "the package holds files outside /usr: $(grep -v ' \./usr/' <<<"$listed")"
awk '{ print $2 }' <<<"$contents" | grep -qvx 'root/root' && fail "the package holds files not owned by root"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = rackmere ] || fail "the package is named '$(field Package)', not rackmere"
[ "$(field Section)" = utils ] || fail "the section is '$(field Section)', not utils"
case $(basename "$deb") in
  "rackmere_$(field Version)_$(field Architecture).deb") ;;
  *) fail "the file name $(basename "$deb") does not follow rackmere_VERSION_ARCH.deb" ;;
esac
depends=$(field Depends)
# libcurl4 is loaded at the first fetch: dpkg-shlibdeps cannot see it, packaging/ names it.
for package in libqt6widgets6 libsqlite3-0 libcurl4 qt6-qpa-plugins; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
grep -q 'x-terminal-emulator' <<<"$depends" && fail "a terminal is required rather than recommended"
grep -q 'x-terminal-emulator' <<<"$(field Recommends)" || fail "a terminal is not recommended"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the package $deb passed"
