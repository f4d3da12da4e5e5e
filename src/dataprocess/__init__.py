"""Batch processing of folders of CSV and XLSX files: the eight functions of the DataProcessUi
window, as a library (`run`), a command line (`dataprocess ...`) and the window's host."""
# The compiled core may sit in a build folder beside this package during development.
from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)
