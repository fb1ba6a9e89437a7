# Checks an installation made by `cmake --install BUILD --prefix PREFIX`:
#   bash check-install.sh PREFIX SOURCE_DIR
# The desktop entry and the metadata pass their validators, every file they name is there,
# the icons have their sizes, the man pages format cleanly, no program loads libcurl or libpq at start,
# and the commands answer their options without a display. Each failure is reported; the
# status is 1 if there was any.
set -u -o pipefail

if [ $# -ne 2 ]; then
  echo "usage: bash check-install.sh PREFIX SOURCE_DIR" >&2
  exit 2
fi
prefix=$1
source_dir=$2
id=net.frostjam.Rackmere
desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli groff identify; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed: run scripts/install-deps" >&2; exit 1; }
done

# Value of KEY in the [Desktop Entry] group.
desktop_value() {
  awk -F= -v key="$1" '
    /^\[/ { group = $0 }
    group == "[Desktop Entry]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$desktop"
}

echo "== validators"
if [ ! -f "$desktop" ]; then
  fail "no desktop entry at $desktop"
elif ! out=$(desktop-file-validate "$desktop" 2>&1); then
  fail "desktop-file-validate: $out"
elif grep -q 'error:' <<<"$out"; then
  fail "desktop-file-validate reports an error: $out"
else
  [ -z "$out" ] || echo "  $out"
fi
if [ ! -f "$metainfo" ]; then
  fail "no metadata at $metainfo"
elif ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
fi

echo "== files the desktop entry names"
for key in Exec TryExec; do
  value=$(desktop_value "$key")
  command=${value%% *}
  if [ -z "$command" ]; then
    fail "the desktop entry has no $key"
  elif [[ $command == */* ]]; then
    fail "$key names a path, $command: the entry would only work for one prefix"
  elif [ ! -x "$prefix/bin/$command" ]; then
    fail "$key names $command, which is not in $prefix/bin"
  fi
done
icon=$(desktop_value Icon)
[ "$icon" = "$id" ] || fail "Icon is '$icon', not the application id $id"
[ "$(desktop_value StartupWMClass)" = Rackmere ] ||
  fail "StartupWMClass is '$(desktop_value StartupWMClass)'; the program's windows have the class Rackmere"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  if [ ! -f "$png" ]; then
    fail "no ${size}x${size} icon"
  elif [ "$(identify -format '%wx%h' "$png" 2>&1)" != "${size}x${size}" ]; then
    fail "the ${size}x${size} icon is $(identify -format '%wx%h' "$png" 2>&1)"
  fi
done

echo "== files the metadata names"
metainfo_values() {
  # The text of every element with this name, one a line.
  grep -o "<$1[^>]*>[^<]*</$1>" "$metainfo" | sed 's/<[^>]*>//g'
}
[ "$(metainfo_values id)" = "$id" ] || fail "the metadata's id is '$(metainfo_values id)', not $id"
launchable=$(metainfo_values launchable)
[ "$launchable" = "$id.desktop" ] || fail "the metadata launches '$launchable', not $id.desktop"
[ -f "$prefix/share/applications/$launchable" ] || fail "the launchable $launchable is not installed"
for binary in $(metainfo_values binary); do
  [ -x "$prefix/bin/$binary" ] || fail "the metadata provides $binary, which is not in $prefix/bin"
done
[ "$(metainfo_values project_license)" = WTFPL ] || fail "the metadata's licence is not WTFPL"
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*"\(.*\)"/\1/')

echo "== man pages, licence, schema"
for page in rackmere rackmere-launcher rackmere-cli; do
  man=$prefix/share/man/man1/$page.1.gz
  if [ ! -f "$man" ]; then
    fail "no man page $page.1.gz"
  else
    warnings=$(gzip -dc "$man" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "the man page $page.1 does not format cleanly: $warnings"
    gzip -dc "$man" | grep -q "Rackmere $release" || fail "the man page $page.1 does not name version $release"
  fi
done
grep -q 'Version 2, December 2004' "$prefix/share/doc/rackmere/LICENSE" 2>/dev/null ||
  fail "share/doc/rackmere/LICENSE does not hold the WTFPL version 2"
cmp -s "$source_dir/data/schema.sql" "$prefix/share/rackmere/schema.sql" ||
  fail "share/rackmere/schema.sql is not the schema of data/schema.sql"

echo "== libraries loaded at start"
# libcurl, and the dozens of libraries it brings along, are loaded at the first licence fetch,
# libpq and its own at the first team inventory; no program loads them at start.
for program in rackmere rackmere-launcher rackmere-cli; do
  if ! libraries=$(ldd "$prefix/bin/$program" 2>&1); then
    fail "ldd cannot read $program: $libraries"
  elif ! grep -q 'libQt6Core' <<<"$libraries"; then
    fail "ldd lists no Qt Core for $program, so its list says nothing: $libraries"
  elif grep -Eq 'libcurl|libpq' <<<"$libraries"; then
    fail "$program loads libcurl or libpq at start: $(grep -E 'libcurl|libpq' <<<"$libraries")"
  fi
done

echo "== command lines, without a display"
# expect STATUS STDOUT_PATTERN STDERR_PATTERN COMMAND...: a pattern is matched against the
# stream's lines joined by blanks; an empty pattern means the stream stays empty. With no
# display, a program that tried to open a window would abort instead.
expect() {
  local status=$1 out_pattern=$2 err_pattern=$3 actual
  shift 3
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" >"$work/out" 2>"$work/err"
  actual=$?
  local what="'${*#"$prefix/bin/"}'"
  [ "$actual" -eq "$status" ] || fail "$what ended with status $actual, not $status: $(head -c 400 "$work/err")"
  if [ -z "$out_pattern" ]; then
    [ ! -s "$work/out" ] || fail "$what printed on standard output: $(head -c 400 "$work/out")"
  else
    tr '\n' ' ' <"$work/out" | grep -Eq -- "$out_pattern" || fail "$what printed no /$out_pattern/ on standard output"
  fi
  if [ -z "$err_pattern" ]; then
    [ ! -s "$work/err" ] || fail "$what printed on standard error: $(head -c 400 "$work/err")"
  else
    tr '\n' ' ' <"$work/err" | grep -Eq -- "$err_pattern" || fail "$what printed no /$err_pattern/ on standard error"
  fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
release_pattern=${release//./\\.}
expect 0 "^Rackmere $release_pattern \$" "" "$prefix/bin/rackmere" --version
expect 0 "^rackmere-launcher $release_pattern \$" "" "$prefix/bin/rackmere-launcher" --version
for program in rackmere rackmere-launcher; do
  bin=$prefix/bin/$program
  expect 0 "^Usage: .*$program" "" "$bin" --help
  expect 0 "^Usage: " "" "$bin" -h
  expect 2 "" "Unknown option 'no-such-option'.*Usage: " "$bin" --no-such-option
  expect 0 "^Usage: " "" "$bin" -platform offscreen -style Fusion --help
done
expect 0 "--inventory <DIR>" "" "$prefix/bin/rackmere" --help
expect 2 "" "Unexpected argument 'Rackmere.db'.*Usage: " "$prefix/bin/rackmere" Rackmere.db
expect 2 "" "Missing value after '--inventory'" "$prefix/bin/rackmere" --inventory
expect 1 "" "cannot use $work/absent as the working folder: No such file or directory" \
  "$prefix/bin/rackmere" -platform offscreen --inventory "$work/absent"
expect 2 "" "Unexpected argument" "$prefix/bin/rackmere-launcher" "$work"
cli=$prefix/bin/rackmere-cli
expect 0 "^rackmere-cli $release_pattern \$" "" "$cli" --version
expect 0 "^rackmere-cli $release_pattern \$" "" "$cli" -V
expect 0 "^Usage: rackmere-cli export" "" "$cli" help export
expect 0 "^Usage: rackmere-cli COMMAND" "" "$cli" --help
expect 2 "" "unknown option '--no-such-option' before the command" "$cli" --no-such-option
expect 0 "" "" "$cli" create "$work/cli.db"
expect 0 "^integrity: ok foreign keys: ok tables: ok columns: ok values: ok schema version: ok nickname index: ok \$" "" "$cli" -f "$work/cli.db" check

echo "== rackmere-cli's completion"
# The installed bash completion, run by bash as bash runs it for a Tab: COMP_WORDS holds the
# words typed, the last one being completed.
bash_completion=$prefix/share/bash-completion/completions/rackmere-cli
complete_words() {
  bash --norc --noprofile -c 'source "$1" || exit 1; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _rackmere_cli rackmere-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' sh "$bash_completion" rackmere-cli "$@" | sort | tr '\n' ' '
}
expect_completion() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$wanted" ] || fail "bash completes 'rackmere-cli $*' to '$got', not '$wanted'"
}
if [ ! -f "$bash_completion" ]; then
  fail "no bash completion at $bash_completion"
else
  expect_completion "backup check copy create export help import list optimize restore show " ""
  expect_completion "export " ex
  expect_completion "list " -f "$work/cli.db" li
  expect_completion "backup " help ba
  expect_completion "ansible csv csv-services hosts json ssh-config text " export --format ""
  expect_completion "csv csv-services json " import --format ""
  expect_completion "$work/cli.db " check -f "$work/cli"
  # Every long option a command's help lists, and no other, is offered after --.
  for command in create list show export import backup restore copy check optimize; do
    listed=$("$cli" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ')
    expect_completion "$listed" "$command" --
  done
fi
zsh_completion=$prefix/share/zsh/vendor-completions/_rackmere-cli
if [ ! -f "$zsh_completion" ]; then
  fail "no zsh completion at $zsh_completion"
elif command -v zsh >/dev/null && ! out=$(zsh -n "$zsh_completion" 2>&1); then
  fail "zsh cannot read $zsh_completion: $out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the installation in $prefix passed"
