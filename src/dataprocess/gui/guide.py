"""The window's guide ("使用必读") in a scrollable, read-only window.

The guide is `guide.md` beside this module, written for the window's user (the command line's
guide is docs/guide.md). It uses a small Markdown subset, which `parse` reads and `GuideWindow`
renders with text tags: headings, paragraphs, bulleted and numbered lists, **bold**, `code`, and
tables, whose columns are aligned on tab stops measured in the text's own font.
"""
import os
import re
import tkinter as tk
from tkinter import font as tkfont
from tkinter import ttk
from typing import List, NamedTuple, Sequence, Tuple

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guide.md")

Span = Tuple[str, str]   # text and its style: "", "bold" or "code"


class Block(NamedTuple):
    kind: str                  # "heading", "paragraph", "item" or "table"
    spans: List[Span]          # the text (a table: none)
    level: int = 0             # a heading's level, from 1
    marker: str = ""           # an item's "•" or "3."
    rows: Sequence[List[List[Span]]] = ()   # a table's rows of cells, the header first


INLINE = re.compile(r"\*\*(.+?)\*\*|`([^`]+)`")
HEADING = re.compile(r"(#{1,6}) +(.*)")
ITEM = re.compile(r"(?:([-*])|([0-9]+)\.) +(.*)")
TABLE_RULE = re.compile(r"\|[ :|-]*-[ :|-]*\|?")


def guide_text() -> str:
    try:
        with open(GUIDE, encoding="utf-8") as source:
            return source.read()
    except OSError as error:
        return "使用说明无法打开：%s（%s）" % (GUIDE, error.strerror or error)


def inline(text: str) -> List[Span]:
    """The spans of one line or paragraph: **bold**, `code` and plain text between them."""
    spans: List[Span] = []
    position = 0
    for match in INLINE.finditer(text):
        if match.start() > position:
            spans.append((text[position:match.start()], ""))
        spans.append((match.group(1), "bold") if match.group(1) is not None else (match.group(2), "code"))
        position = match.end()
    if position < len(text):
        spans.append((text[position:], ""))
    return spans


def _wide(char: str) -> bool:
    """Whether the character belongs to a script written without spaces between words (CJK)."""
    return ord(char) >= 0x2E80


def _full_width_mark(char: str) -> bool:
    return 0x3000 <= ord(char) <= 0x303F or 0xFF00 <= ord(char) <= 0xFFEF


def join_lines(lines: List[str]) -> str:
    """The lines of one paragraph as one line: a break between Chinese characters, or at a
    full-width mark, vanishes; one beside a Latin word becomes a space, as the guide writes
    "CSV 或 XLSX"."""
    text = ""
    for line in (line.strip() for line in lines):
        if text and line:
            before, after = text[-1], line[0]
            if not (_wide(before) and _wide(after) or _full_width_mark(before) or _full_width_mark(after)):
                text += " "
        text += line
    return text


def _cells(line: str) -> List[str]:
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def parse(text: str) -> List[Block]:
    """The blocks of a guide: a blank line ends a paragraph, an item or a table; an item's
    indented lines continue it."""
    blocks: List[Block] = []
    lines: List[str] = []     # the paragraph or item being read
    item = ""                 # its marker, when it is an item
    rows: List[List[str]] = []

    def end() -> None:
        nonlocal item
        if lines:
            spans = inline(join_lines(lines))
            blocks.append(Block("item", spans, marker=item) if item else Block("paragraph", spans))
        if rows:
            blocks.append(Block("table", [], rows=[[inline(cell) for cell in row] for row in rows]))
        lines.clear()
        rows.clear()
        item = ""

    for line in text.splitlines():
        heading, listed = HEADING.fullmatch(line), ITEM.fullmatch(line)
        if not line.strip():
            end()
        elif heading:
            end()
            blocks.append(Block("heading", inline(heading.group(2).strip()), level=len(heading.group(1))))
        elif line.startswith("|"):
            if not rows:
                end()
            if not TABLE_RULE.fullmatch(line.strip()):
                rows.append(_cells(line))
        elif listed:
            end()
            item = "•" if listed.group(1) else listed.group(2) + "."
            lines.append(listed.group(3))
        else:
            if rows:
                end()
            lines.append(line)
    end()
    return blocks


def plain(spans: List[Span]) -> str:
    return "".join(text for text, _ in spans)


class GuideWindow(tk.Toplevel):
    """The guide, rendered, with a scroll bar; Escape or the close box closes it."""

    GAP = 24   # pixels between a table's columns

    def __init__(self, master: tk.Misc) -> None:
        super().__init__(master)
        self.title("使用必读")
        self.fonts = self._fonts()
        # Chinese has no spaces to break lines at: a line may break after any character.
        self.text = tk.Text(self, wrap="char", width=96, height=36, padx=14, pady=10, font=self.fonts[""],
                            spacing1=2, spacing3=2, cursor="arrow")
        scroll = ttk.Scrollbar(self, orient="vertical", command=self.text.yview)
        self.text.configure(yscrollcommand=scroll.set)
        scroll.pack(side=tk.RIGHT, fill=tk.Y)
        self.text.pack(side=tk.LEFT, fill=tk.BOTH, expand=True)
        self._configure_tags()
        tables = 0
        for block in parse(guide_text()):
            if block.kind == "table":
                tables += 1
                self._insert_table(block, "table%d" % tables)
            elif block.kind == "heading":
                self._insert(block.spans, ("h%d" % min(block.level, 3),))
            elif block.kind == "item":
                tag = "item" if block.marker == "•" else "numbered"
                self._insert([(block.marker + "\t", "")] + block.spans, (tag,))
            else:
                self._insert(block.spans, ("paragraph",))
        self.text.configure(state="disabled")
        self.bind("<Escape>", lambda event: self.destroy())
        self.text.focus_set()

    def _fonts(self):
        base = tkfont.nametofont("TkDefaultFont").actual()
        size = max(abs(int(base["size"])), 10) + 1

        def make(**changes):
            return tkfont.Font(self, **{**base, "size": size, **changes})
        return {"": make(), "bold": make(weight="bold"), "code": make(),
                "h1": make(size=size + 6, weight="bold"), "h2": make(size=size + 3, weight="bold"),
                "h3": make(size=size + 1, weight="bold")}

    def _configure_tags(self) -> None:
        text, fonts = self.text, self.fonts
        text.tag_configure("h1", font=fonts["h1"], spacing1=4, spacing3=10)
        text.tag_configure("h2", font=fonts["h2"], spacing1=16, spacing3=6)
        text.tag_configure("h3", font=fonts["h3"], spacing1=10, spacing3=4)
        text.tag_configure("paragraph", spacing1=8, spacing3=4)
        for tag, marker in (("item", "•"), ("numbered", "10.")):
            indent = 10 + fonts[""].measure(marker) + 8
            text.tag_configure(tag, lmargin1=10, lmargin2=indent, tabs=(indent,), spacing1=3)
        text.tag_configure("bold", font=fonts["bold"])
        text.tag_configure("code", font=fonts["code"], background="#e8e8e8")
        text.tag_configure("header_row", font=fonts["bold"])

    def _insert(self, spans: List[Span], tags: Tuple[str, ...]) -> None:
        for content, style in spans:
            self.text.insert("end", content, tags + ((style,) if style else ()))
        self.text.insert("end", "\n", tags)

    def _width(self, spans: List[Span], bold: bool) -> int:
        return sum(self.fonts["bold" if bold else style].measure(content) for content, style in spans)

    def _insert_table(self, block: Block, tag: str) -> None:
        """Cells separated by tabs, the tab stops after each column's widest cell; a row too long
        for the window wraps under its last column."""
        columns = max(len(row) for row in block.rows)
        widths = [0] * columns
        for number, row in enumerate(block.rows):
            for column, cell in enumerate(row):
                widths[column] = max(widths[column], self._width(cell, bold=number == 0))
        stops, position = [], 10
        for width in widths[:-1]:
            position += width + self.GAP
            stops.append(position)
        self.text.tag_configure(tag, lmargin1=10, lmargin2=stops[-1] if stops else 10, tabs=tuple(stops) or "",
                                spacing1=3, spacing3=3)
        for number, row in enumerate(block.rows):
            tags = (tag, "header_row") if number == 0 else (tag,)
            spans: List[Span] = []
            for column, cell in enumerate(row):
                spans += ([("\t", "")] if column else []) + cell
            self._insert(spans, tags)
        self.text.insert("end", "\n")
