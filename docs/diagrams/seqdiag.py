#!/usr/bin/env python3
"""Writes a sequence diagram as SVG from a plain text source.

Graphviz lays out graphs, not time: a sequence diagram there fights the
layout engine.  This draws lifelines in columns and one row per line of the
source, top to bottom, in the order the messages happen.  Every text is set
in a monospaced font, whose advance (0.6 em) gives exact widths without font
files, so the same source gives the same bytes on every machine.

Usage: seqdiag.py SOURCE.seq [OUTPUT.svg]   (standard output without OUTPUT)

The source, one statement a line; '#' starts a comment line:
  title TEXT                       the heading, also the SVG's <title>
  desc TEXT                        the SVG's <desc> (what a screen reader says)
  participant ID LABEL             a lifeline, left to right in this order
  section TEXT                     a band across the diagram that starts a case
  A -> B : TEXT                    a message (a solid line)
  A --> B : TEXT                   an answer or a return (a dashed line)
  A -x B : TEXT                    a message that stops short (torn, lost)
  note A : TEXT                    a note on A's lifeline
  note A..B : TEXT                 a note across the lifelines A to B
  alert A : TEXT                   a note that tells a failure (a result code)
  delay TEXT                       time passes: the lifelines dotted, TEXT at the left
  delay A : TEXT                   the same, TEXT beside A's lifeline
In TEXT, '\\n' breaks the line.
"""

import sys
from xml.sax.saxutils import escape

FONT = "DejaVu Sans Mono, Liberation Mono, Menlo, Consolas, monospace"
SIZE = 12.0  # px, every text but the title
ADVANCE = 0.6 * SIZE  # a monospaced glyph
LINE = 15.0  # px between the baselines of one text's lines
TITLE_SIZE = 14.0
PAD = 8.0  # around text in boxes
MARGIN = 12.0
MIN_GAP = 150.0  # between two lifelines
INK = "#1f2933"
LIFELINE = "#7b8794"
BOX_FILL = "#e6eef7"
BOX_STROKE = "#3e5c76"
NOTE_FILL = "#fff8dc"
NOTE_STROKE = "#b59b3b"
ALERT_FILL = "#fde8e4"
ALERT_STROKE = "#b83c24"
SECTION_FILL = "#f1f3f5"


class SourceError(Exception):
    pass


def text_width(line, advance=ADVANCE):
    return len(line) * advance


def lines_of(text):
    return text.split("\\n")


def num(v):
    """A coordinate as text: one decimal, no '-0.0', no trailing '.0'."""
    s = "%.1f" % (round(v * 10) / 10 + 0.0)
    return s[:-2] if s.endswith(".0") else s


def parse(path):
    doc = {"title": "", "desc": "", "participants": [], "labels": {}, "items": []}
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = "%s:%d" % (path, lineno)
            word, _, rest = line.partition(" ")
            rest = rest.strip()
            if word in ("title", "desc"):
                doc[word] = rest
            elif word == "participant":
                pid, _, label = rest.partition(" ")
                if not pid or pid in doc["labels"]:
                    raise SourceError("%s: a participant needs a new id" % where)
                doc["participants"].append(pid)
                doc["labels"][pid] = label.strip() or pid
            elif word == "section":
                doc["items"].append(("section", rest))
            elif word == "delay":
                who, sep, text = rest.partition(" : ")
                if sep and who.strip() in doc["labels"]:
                    doc["items"].append(("delay", text.strip(), who.strip()))
                else:
                    doc["items"].append(("delay", rest, None))
            elif word in ("note", "alert"):
                who, sep, text = rest.partition(":")
                if not sep:
                    raise SourceError("%s: %s WHO : TEXT" % (where, word))
                ends = [w.strip() for w in who.split("..")]
                for w in ends:
                    if w not in doc["labels"]:
                        raise SourceError("%s: unknown participant %r" % (where, w))
                doc["items"].append((word, ends[0], ends[-1], text.strip()))
            else:
                head, sep, text = line.partition(":")
                parts = head.split()
                if not sep or len(parts) != 3 or parts[1] not in ("->", "-->", "-x"):
                    raise SourceError("%s: cannot read %r" % (where, line))
                a, arrow, b = parts
                for w in (a, b):
                    if w not in doc["labels"]:
                        raise SourceError("%s: unknown participant %r" % (where, w))
                if a == b:
                    raise SourceError("%s: a message to itself is a note" % where)
                doc["items"].append(("message", a, b, arrow, text.strip()))
    if len(doc["participants"]) < 2:
        raise SourceError("%s: at least two participants" % path)
    return doc


def layout_columns(doc):
    """x of each lifeline: far enough apart for every label between them."""
    ids = doc["participants"]
    index = {p: i for i, p in enumerate(ids)}
    n = len(ids)
    half = [(text_width(doc["labels"][p]) + 2 * PAD) / 2 for p in ids]
    gaps = [max(MIN_GAP, half[i] + half[i + 1] + PAD) for i in range(n - 1)]
    needs = []
    for item in doc["items"]:
        if item[0] == "message":
            i, j = sorted((index[item[1]], index[item[2]]))
            w = max(text_width(t) for t in lines_of(item[4])) + 2 * PAD + 10
            needs.append((j - i, i, j, w))
        elif item[0] in ("note", "alert"):
            i, j = sorted((index[item[1]], index[item[2]]))
            if i != j:
                w = max(text_width(t) for t in lines_of(item[3])) + 2 * PAD - 20
                needs.append((j - i, i, j, w))
    for _, i, j, w in sorted(needs):
        have = sum(gaps[i:j])
        if have < w:
            for k in range(i, j):
                gaps[k] += (w - have) / (j - i)
    xs = [0.0]
    for g in gaps:
        xs.append(xs[-1] + g)
    return {p: xs[index[p]] for p in ids}, half


class Svg:
    def __init__(self):
        self.parts = []
        self.xmin, self.xmax = 0.0, 0.0

    def extend_x(self, a, b):
        self.xmin, self.xmax = min(self.xmin, a), max(self.xmax, b)

    def add(self, s):
        self.parts.append(s)

    def text(self, x, y, line, anchor="middle", size=SIZE, weight=None, style=None, fill=INK):
        w = text_width(line, 0.6 * size)
        left = {"start": x, "middle": x - w / 2, "end": x - w}[anchor]
        self.extend_x(left, left + w)
        attrs = ['x="%s"' % num(x), 'y="%s"' % num(y), 'text-anchor="%s"' % anchor]
        if size != SIZE:
            attrs.append('font-size="%s"' % num(size))
        if weight:
            attrs.append('font-weight="%s"' % weight)
        if style:
            attrs.append('font-style="%s"' % style)
        if fill != INK:
            attrs.append('fill="%s"' % fill)
        self.add("<text %s>%s</text>" % (" ".join(attrs), escape(line)))


def render(doc):
    xs, half = layout_columns(doc)
    ids = doc["participants"]
    svg = Svg()
    y = MARGIN
    if doc["title"]:
        y += TITLE_SIZE
        svg.text(xs[ids[0]] - half[0], y, doc["title"], anchor="start", size=TITLE_SIZE,
                 weight="bold")
        y += 10
    box_h = LINE + 2 * PAD
    box_top = y

    def heads(top):
        for i, p in enumerate(ids):
            x = xs[p]
            svg.extend_x(x - half[i], x + half[i])
            svg.add('<rect x="%s" y="%s" width="%s" height="%s" rx="3" fill="%s" stroke="%s"/>'
                    % (num(x - half[i]), num(top), num(2 * half[i]), num(box_h), BOX_FILL,
                       BOX_STROKE))
            svg.text(x, top + PAD + SIZE - 1, doc["labels"][p], weight="bold")

    y += box_h + 14
    segments = []  # (y0, y1, dotted) of the lifelines
    seg_start = box_top + box_h
    body = []  # drawn after the lifelines, so that they lie on top
    left_edge = min(xs[p] - half[i] for i, p in enumerate(ids))
    right_edge = max(xs[p] + half[i] for i, p in enumerate(ids))

    for item in doc["items"]:
        kind = item[0]
        if kind == "section":
            y += 6
            h = LINE + 6
            body.append(("section", y, h, item[1]))
            y += h + 14
        elif kind == "delay":
            segments.append((seg_start, y, False))
            h = len(lines_of(item[1])) * LINE + 10
            segments.append((y, y + h, True))
            body.append(("delay", y, h, item[1], item[2]))
            y += h
            seg_start = y
            y += 8
        elif kind in ("note", "alert"):
            _, a, b, text = item
            ls = lines_of(text)
            w = max(text_width(t) for t in ls) + 2 * PAD
            h = len(ls) * LINE + PAD
            x0, x1 = sorted((xs[a], xs[b]))
            cx = (x0 + x1) / 2
            w = max(w, x1 - x0 + 40)
            body.append((kind, cx - w / 2, y, w, h, ls))
            y += h + 12
        else:
            _, a, b, arrow, text = item
            ls = lines_of(text)
            y += len(ls) * LINE
            body.append(("message", xs[a], xs[b], y, arrow, ls))
            y += 14
    segments.append((seg_start, y, False))
    bottom = y

    for i, p in enumerate(ids):
        for y0, y1, dotted in segments:
            if y1 > y0:
                dash = "2,4" if dotted else "6,4"
                svg.add('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-dasharray="%s"/>'
                        % (num(xs[p]), num(y0), num(xs[p]), num(y1), LIFELINE, dash))
    heads(box_top)

    for e in body:
        kind = e[0]
        if kind == "section":
            _, top, h, text = e
            svg.add('<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>'
                    % (num(left_edge - 6), num(top), num(right_edge - left_edge + 12), num(h),
                       SECTION_FILL))
            svg.text(left_edge, top + h - 6, text, anchor="start", weight="bold")
        elif kind == "delay":
            _, top, h, text, who = e
            x = left_edge if who is None else xs[who] + 10
            for k, t in enumerate(lines_of(text)):
                base = top + 5 + SIZE + k * LINE
                # On white, so that a lifeline it crosses does not strike it through.
                svg.add('<rect x="%s" y="%s" width="%s" height="%s" fill="white"/>'
                        % (num(x - 2), num(base - SIZE), num(text_width(t) + 4), num(LINE)))
                svg.text(x, base, t, anchor="start", style="italic", fill="#52606d")
        elif kind in ("note", "alert"):
            _, x, top, w, h, ls = e
            fill, stroke = (NOTE_FILL, NOTE_STROKE) if kind == "note" else (ALERT_FILL,
                                                                             ALERT_STROKE)
            svg.extend_x(x, x + w)
            svg.add('<rect x="%s" y="%s" width="%s" height="%s" rx="2" fill="%s" stroke="%s"/>'
                    % (num(x), num(top), num(w), num(h), fill, stroke))
            for k, t in enumerate(ls):
                svg.text(x + w / 2, top + PAD / 2 + SIZE + k * LINE - 1, t,
                         weight="bold" if kind == "alert" else None)
        else:
            _, xa, xb, ly, arrow, ls = e
            direction = 1 if xb > xa else -1
            end = xb - direction * 1
            if arrow == "-x":
                end = xa + (xb - xa) * 0.6
            dash = ' stroke-dasharray="6,3"' if arrow == "-->" else ""
            svg.add('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="1.4"%s/>'
                    % (num(xa), num(ly), num(end), num(ly), INK, dash))
            if arrow == "-x":
                svg.add('<path d="M%s,%sl10,10m0,-10l-10,10" stroke="%s" stroke-width="2"/>'
                        % (num(end - 5), num(ly - 5), ALERT_STROKE))
            else:
                svg.add('<path d="M%s,%sl%s,-4.5v9z" fill="%s"/>'
                        % (num(end), num(ly), num(-direction * 10), INK))
            cx = (xa + end) / 2 if arrow == "-x" else (xa + xb) / 2
            for k, t in enumerate(ls):
                svg.text(cx, ly - 5 - (len(ls) - 1 - k) * LINE, t)

    x0, x1 = svg.xmin - MARGIN, svg.xmax + MARGIN
    height = bottom + MARGIN
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="%s 0 %s %s" '
           'role="img" aria-labelledby="title desc" font-family="%s" font-size="%s" fill="%s">'
           % (num(x1 - x0), num(height), num(x0), num(x1 - x0), num(height), FONT, num(SIZE),
              INK),
           '<title id="title">%s</title>' % escape(doc["title"]),
           '<desc id="desc">%s</desc>' % escape(doc["desc"]),
           '<rect x="%s" y="0" width="%s" height="%s" fill="white"/>'
           % (num(x0), num(x1 - x0), num(height))]
    out += svg.parts
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        sys.stderr.write("usage: seqdiag.py SOURCE.seq [OUTPUT.svg]\n")
        return 2
    try:
        svg = render(parse(argv[1]))
    except (OSError, SourceError) as e:
        sys.stderr.write("seqdiag.py: %s\n" % e)
        return 1
    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8", newline="\n") as f:
            f.write(svg)
    else:
        sys.stdout.write(svg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
