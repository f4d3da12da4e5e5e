"""Shortening a text in its middle to fit a width, for every front end: the width is measured by
a function (characters, a terminal's columns, a font's pixels), so that one rule serves a
message's quoted value, a progress bar's file name and the window's status line."""
import unicodedata
from typing import Callable

ELLIPSIS = "…"


def display_width(text: str) -> int:
    """The columns `text` takes on a terminal: two for wide (CJK) characters, none for combining."""
    return sum(0 if unicodedata.combining(character) else
               2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in text)


def middle(text: str, width: int, measure: Callable[[str], int] = len, ellipsis: str = ELLIPSIS,
           head_part: int = 2) -> str:
    """`text`, or as much of its start and end as fits `width` with `ellipsis` between; the start
    gets one `head_part`-th of the characters kept (3 for a path: a folder's own name, at its end,
    matters more)."""
    if measure(text) <= width:
        return text
    low, high = 0, len(text) - 1
    while low < high:   # the most characters kept that still fit
        kept = (low + high + 1) // 2
        if measure(_cut(text, kept, ellipsis, head_part)) <= width:
            low = kept
        else:
            high = kept - 1
    shortened = _cut(text, low, ellipsis, head_part)
    while shortened and measure(shortened) > width:   # not even the ellipsis fits
        shortened = shortened[:-1]
    return shortened


def _cut(text: str, kept: int, ellipsis: str, head_part: int) -> str:
    head = kept // head_part
    return text[:head] + ellipsis + text[len(text) - (kept - head):]
