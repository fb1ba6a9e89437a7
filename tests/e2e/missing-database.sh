# Started in a folder without Rackmere.db, the program explains that the database is
# missing, ends with status 0 once the box is answered with Enter, and never shows its
# main window.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_init missing-database "$@"

step box-appears
start_app
wait_window '^They took our database!$'
box=$WIN
wait_painted "$box"
[ -z "$(visible_windows '^Rackmere$')" ] || fail "the main window is shown beside the box"
shot 1-box

step enter-closes-box
# OK is the default button: Enter presses it.
key_to "$box" Return
wait_exit '^Rackmere$'
[ "$E2E_APP_STATUS" -eq 0 ] || fail "the program ended with status $E2E_APP_STATUS, not 0"
[ ! -e "$E2E_APP_DIR/Rackmere.db" ] || fail "the program created Rackmere.db"
shot 2-ended
