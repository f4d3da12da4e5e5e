"""The source and save folders last chosen in the window, kept in the user's config folder
($XDG_CONFIG_HOME/dataprocess/folders.json, or ~/.config/dataprocess/folders.json)."""
import json
import os
import tempfile
from typing import Dict

SOURCE, SAVE = "source", "save"


def config_file() -> str:
    base = os.environ.get("XDG_CONFIG_HOME", "")
    if not os.path.isabs(base):  # the XDG rule: a relative value is ignored
        base = os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(base, "dataprocess", "folders.json")


def remembered() -> Dict[str, str]:
    """{SOURCE: folder, SAVE: folder} for the folders that still exist; a missing or damaged
    file remembers nothing."""
    try:
        with open(config_file(), encoding="utf-8") as stored:
            data = json.load(stored)
    except (OSError, ValueError):
        return {}
    if not isinstance(data, dict):
        return {}
    return {key: folder for key, folder in data.items()
            if key in (SOURCE, SAVE) and isinstance(folder, str) and os.path.isdir(folder)}


def remember(key: str, folder: str) -> None:
    """Stores one folder beside the other; raises OSError when the config folder cannot be
    written. The file is replaced whole, so a crash never leaves half of it."""
    path = config_file()
    data = remembered()
    data[key] = folder
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".folders-", suffix=".json", dir=os.path.dirname(path))
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            json.dump(data, out, ensure_ascii=False, indent=1)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
