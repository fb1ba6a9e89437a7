# Checks a Debian package built by CPack: bash check-package.sh PACKAGE.deb
# It holds the program, the launcher, the desktop entry, the metadata, the icons, the man
# pages, the copyright, the changelog, the licence and the schema under /usr, and its control
# fields are those of Rackmere. Where lintian is installed (it is not among the build's
# packages: it is large), the package must pass it without an error.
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
  "-rw-r--r-- ./usr/share/bash-completion/completions/rackmere-cli"
  "-rw-r--r-- ./usr/share/zsh/vendor-completions/_rackmere-cli"
  "-rw-r--r-- ./usr/share/doc/rackmere/LICENSE"
  "-rw-r--r-- ./usr/share/doc/rackmere/copyright"
  "-rw-r--r-- ./usr/share/doc/rackmere/changelog.gz"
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
# libcurl4 is loaded at the first fetch, libpq5 at the first team inventory: dpkg-shlibdeps
# cannot see them, packaging/ names them.
# fonts-wine holds the font with Tahoma's metrics the window's captions are measured for.
for package in libqt6widgets6 libsqlite3-0 libcurl4 libpq5 qt6-qpa-plugins fonts-wine; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
grep -q 'x-terminal-emulator' <<<"$depends" && fail "a terminal is required rather than recommended"
# The alternative first: any package that provides x-terminal-emulator would otherwise do.
grep -Eq '(^|, )xterm \| x-terminal-emulator(,|$)' <<<"$(field Recommends)" ||
  fail "xterm or another terminal is not recommended: $(field Recommends)"

# The changelog's newest entry is this package's version.
changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/rackmere/changelog.gz | gzip -dc | head -n 1)
[[ $changelog == "rackmere ($(field Version)) "* ]] ||
  fail "the changelog's newest entry is not version $(field Version): $changelog"

if command -v lintian >/dev/null; then
  # As root lintian says so on every run; that is not about the package.
  lintian_out=$(lintian --fail-on error "$deb" 2>&1)
  lintian_status=$?
  lintian_out=$(grep -vx 'running with root privileges is not recommended!' <<<"$lintian_out")
  [ -n "$lintian_out" ] && echo "$lintian_out"
  [ "$lintian_status" -eq 0 ] || fail "lintian reports errors in the package"
else
  echo "lintian is not installed: the package was not checked against Debian's policy"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the package $deb passed"
