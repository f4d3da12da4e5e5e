"""The source and save folders last chosen in the window, kept in the user's config folder
($XDG_CONFIG_HOME/dataprocess/folders.json, or ~/.config/dataprocess/folders.json)."""
import json
import os
import tempfile
from typing import Any, Dict

SOURCE, SAVE = "source", "save"
FOLDERS_FILE = "folders.json"


def config_file(name: str = FOLDERS_FILE) -> str:
    base = os.environ.get("XDG_CONFIG_HOME", "")
    if not os.path.isabs(base):  # the XDG rule: a relative value is ignored
        base = os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(base, "dataprocess", name)


def load(name: str) -> Dict[str, Any]:
    """The object stored in the config file `name`; a missing, damaged or foreign file holds nothing."""
    try:
        with open(config_file(name), encoding="utf-8") as stored:
            data = json.load(stored)
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}


def store(name: str, data: Dict[str, Any]) -> None:
    """Replaces the config file `name` whole, so that a crash never leaves half of it; raises
    OSError when the config folder cannot be written."""
    path = config_file(name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".%s-" % os.path.splitext(name)[0], suffix=".json",
                                         dir=os.path.dirname(path))
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            json.dump(data, out, ensure_ascii=False, indent=1)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def remembered() -> Dict[str, str]:
    """{SOURCE: folder, SAVE: folder} for the folders that still exist."""
    return {key: folder for key, folder in load(FOLDERS_FILE).items()
            if key in (SOURCE, SAVE) and isinstance(folder, str) and os.path.isdir(folder)}


def remember(key: str, folder: str) -> None:
    """Stores one folder beside the other; raises OSError when the config folder cannot be written."""
    data = remembered()
    data[key] = folder
    store(FOLDERS_FILE, data)
