"""The last value of each of the window's settings and entries, kept between runs beside the
remembered folders ($XDG_CONFIG_HOME/dataprocess/choices.json): what a user types every week
(split by 50,000 rows, the same key columns) is there the next time."""
from typing import Any, Collection, Dict, Mapping

from dataprocess.gui import folders

CHOICES_FILE = "choices.json"


def remembered(current: Mapping[str, Any], allowed: Mapping[str, Collection[str]]) -> Dict[str, Any]:
    """The stored values that fit the window now: a name of `current` with a value of the same
    type and, for the names in `allowed`, one of the values listed there. Anything else (a
    damaged file, another version's names, a choice the window does not offer) is ignored."""
    stored = folders.load(CHOICES_FILE)
    return {name: value for name, value in stored.items()
            if name in current and type(value) is type(current[name])
            and (name not in allowed or value in allowed[name])}


def remember(values: Mapping[str, Any]) -> None:
    """Stores the values; raises OSError when the config folder cannot be written."""
    folders.store(CHOICES_FILE, dict(values))
