"""The one rule that shortens a text in its middle, for a message's quoted value (characters), a
progress bar's file name (a terminal's columns) and the window's status line (a font's pixels)."""
import pytest

from dataprocess import shorten

NAME = "华东区各门店二〇二四年第三季度销售订单明细汇总表（含退货与换货记录）.csv"


def pixels(text):  # a font of sorts: wide characters 14 pixels, the rest 7
    return sum(14 if shorten.display_width(character) == 2 else 7 for character in text)


@pytest.mark.parametrize("measure, width, head_part", [
    (len, 61, 2), (len, 20, 2), (shorten.display_width, 30, 2), (shorten.display_width, 29, 2),
    (pixels, 200, 3), (pixels, 13, 3), (len, 1, 2), (shorten.display_width, 0, 2),
])
def test_the_middle_gives_way_and_the_rest_fits_as_fully_as_it_can(measure, width, head_part):
    shown = shorten.middle(NAME, width, measure, "…", head_part)
    assert measure(shown) <= width, shown
    head, _, tail = shown.partition("…")
    assert NAME.startswith(head) and NAME.endswith(tail)
    if "…" in shown:
        kept = len(head) + len(tail)
        assert len(head) == kept // head_part
        # one character more would not fit
        longer = NAME[:(kept + 1) // head_part] + "…" + NAME[len(NAME) - (kept + 1 - (kept + 1) // head_part):]
        assert measure(longer) > width


@pytest.mark.parametrize("text", ["订单.csv", "", "a" * 61])
def test_a_text_that_fits_is_kept_whole(text):
    assert shorten.middle(text, 61, len) == text
    assert shorten.middle(text, shorten.display_width(text), shorten.display_width) == text
