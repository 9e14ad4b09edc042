"""The table of every box the program shows (docs/BOXES.md), for the end-to-end tests that read boxes."""

import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "BOXES.md")


def rows():
    """case -> caption, icon, owner and text (line ends as the box has them), as the table gives them."""
    found = {}
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            if re.match(r"\| `(install|window)\.", line):
                case, caption, icon, owner, text = (cell.strip() for cell in line.strip().strip("|").split("|"))
                found[case.strip("`")] = {
                    "caption": caption,
                    "icon": icon,
                    "owner": owner,
                    "text": text.replace("<br>", "\r\n"),
                }
    return found


def check(case, box, **values):
    """Holds a box the probe read against the table's row for `case`: caption, whether it has an icon and
    an owner, and the whole text. `values` fill the row's braces; any others stand for one line of the
    box each, and are returned as the box shows them."""
    row = rows()[case]
    pattern, seen = "", set()
    for part in re.split(r"(\{\w+\})", row["text"]):
        name = part[1:-1] if part.startswith("{") else None
        if name is None:
            pattern += re.escape(part)
        elif name in values:
            pattern += re.escape(str(values[name]))
        else:
            pattern += "(?P=%s)" % name if name in seen else "(?P<%s>[^\r\n]*)" % name
            seen.add(name)
    found = re.fullmatch(pattern, box.get("text", ""))
    if found is None:
        raise AssertionError(
            "the box is not the table's %s:\n%r\nthe table:\n%r" % (case, box.get("text"), row["text"])
        )
    shown = (box.get("caption"), box.get("icon") == "1", box.get("owner") == "1")
    expected = (row["caption"], row["icon"] != "none", row["owner"] != "none")
    if shown != expected:
        raise AssertionError("%s: caption, icon, owner %s; the table %s" % (case, shown, expected))
    return found.groupdict()
