"""Batch processing of folders of CSV and XLSX files: the eight functions of the DataProcessUi
window, as a library (`run`), a command line (`dataprocess ...`) and the window's host."""
# The compiled core may sit in a build folder beside this package during development.
from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)


def run(function, source, *, progress=None, cancel=None, confirm=None, **options):
    """Runs one of the functions (columns, split, classify, replace, delete-rows, merge, header,
    join, xls2xlsx) on the folder `source`, with the command line's long options as keywords;
    returns the report that `--json` prints. Bad options raise dataprocess.settings.SettingsError."""
    # Imported here: the window imports this package at start-up and must stay quick.
    from dataprocess.jobs import run as run_job
    return run_job(function, source, progress=progress, cancel=cancel, confirm=confirm, **options)
