# On a freshly prepared, empty inventory the main window opens with only the tree's root
# and closes with status 0 through its "exit" button.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_init empty-database "$@"

step window-appears
new_database
start_app
wait_main_window
[ -z "$(visible_windows '^They took our database!$|^Wrong schema version!$')" ] ||
  fail "a start-up error box is shown"
shot 1-window

step tree-shows-only-root
# The tree's text column (the tree is at 8,8, 177x373 in the client area).
lines=$(text_line_centres 170 360 $((WX + 10)) $((WY + MENU_HEIGHT + 10)))
[ "$(grep -c . <<<"$lines")" -eq 1 ] ||
  fail "the tree should show its root alone; found $(grep -c . <<<"$lines") lines of text"

step exit-button
# "exit" sits at the client area's bottom right corner: 590,421, 75x25.
click_at $((WX + WW - 83 + 37)) $((WY + WH - 25 + 12))
wait_exit
[ "$E2E_APP_STATUS" -eq 0 ] || fail "the program ended with status $E2E_APP_STATUS, not 0"
[ -z "$(visible_windows '^Rackmere$')" ] || fail "the main window is still shown"
shot 2-closed
