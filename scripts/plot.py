#!/usr/bin/python3
"""Draws a saved lamps-stats run: each routine a point at its footprint (bytes, log scale) and
its cycles per iteration (the figure's headline, with a bar up to its median), over dashed
curves of equal LAMPs (cycles x sqrt(bytes)), so that one sees which routine is lean, which is
mean and which is both.

    scripts/plot.py RUN.json... -o FILE [--figure throughput|latency|report]
                                                FILE ends in .svg, .png or .pdf

--figure chooses the figure drawn: throughput, latency or the report's own, as lamps-stats
measured them (--figures); by default the first run's scored figure (the first it measured;
report for a run of lamps-stats 1.0, which holds no other). Every run must hold it. Its
headline is the 10th percentile of the rounds, or the minimum in a run of lamps-stats 1.0.

Several runs (one per machine) draw a panel each, one under the other, all on one scale, each
headed by its machine.

The floor's rows (the call alone, constant texts stored, the value stored) are the limit the
others are read against: each is a dotted line across the picture at its headline. Rows that
have no footprint (library calls) or were not measured are not drawn; a note beside the
picture names them. Needs Debian's python3-matplotlib: run it with /usr/bin/python3.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lamps_run  # noqa: E402

FORMATS = ("svg", "png", "pdf")

# A laptop screen's worth: 1440 x 900 pixels in the PNG, with text of 10 to 14 points.
FIGURE_INCHES = (12, 7.5)
DPI = 120
FONT_POINTS = 11

REPORT_STYLE = {"marker": "o", "color": "#1f4e9c", "filled": True, "label": "the ten of the report"}
# Contenders by family: a shape and colour per language, hollow for the size-optimised builds.
FAMILY_STYLES = {
    "hand-written": {"marker": "^", "color": "#d9480f", "filled": True},
    "C++": {"marker": "v", "color": "#0b7285", "filled": True},
    "g++ -O2": {"marker": "s", "color": "#2b8a3e", "filled": True},
    "g++ -Os": {"marker": "s", "color": "#2b8a3e", "filled": False},
    "clang++ -O2": {"marker": "D", "color": "#862e9c", "filled": True},
    "clang++ -Os": {"marker": "D", "color": "#862e9c", "filled": False},
    "library": {"marker": "X", "color": "#5c5f66", "filled": True},
}
OTHER_STYLE = {"marker": "P", "color": "#5c5f66", "filled": True}
FLOOR_COLOR = "#c92a2a"
MARKER_POINTS = 8  # marker diameter
# Markers closer than this many diameters are drawn apart: a square's or diamond's corners and
# the edge line reach beyond the diameter, and a marker must not half cover its neighbour.
DODGE_DIAMETERS = 1.3
# Labels keep this many pixels inside the frame, so that none touches it.
FRAME_MARGIN = 4
NOTE_LINES = 14    # rows named in the "not drawn" note before it says "and N more"


class Point:
    """A routine drawn: its footprint, and its figure's headline (value) and median."""

    def __init__(self, row, figure):
        self.name = row.name
        self.report = row.kind == "report"
        self.family = row.family
        self.footprint = row.footprint
        self.value = row.figure(figure).value
        self.median = row.figure(figure).median

    @property
    def style(self):
        if self.report:
            return REPORT_STYLE
        return FAMILY_STYLES.get(self.family, OTHER_STYLE)

    @property
    def legend(self):
        return REPORT_STYLE["label"] if self.report else self.family


def collect(run, figure):
    """The rows to draw of that figure, as Points, the floor's as (name, headline), and the
    others as (name, why it is not drawn)."""
    points, floor, left_out = [], [], []
    for row in run.rows:
        if not row.measured:
            left_out.append((row.name, row.status))
        elif row.floor:
            floor.append((row.name, row.figure(figure).value))
        elif row.footprint is None:
            left_out.append((row.name, "no footprint"))
        else:
            points.append(Point(row, figure))
    return points, floor, left_out


def round_values(low, high):
    """Round LAMPs values (1, 2, 5 times a power of ten) in [low, high], thinned to at most nine
    curves, or made finer where that gives fewer than three."""
    def series(steps):
        values = []
        decade = 10.0 ** math.floor(math.log10(low))
        while decade <= high:
            values += [decade * step for step in steps if low <= decade * step <= high]
            decade *= 10
        return values

    for steps in ((1, 2, 5), (1, 3), (1,)):
        values = series(steps)
        if len(values) <= 9:
            break
    if len(values) < 3:
        values = series((1, 1.5, 2, 3, 5, 7))
    return values


# Label placement, in display units (pixels): each label is tried at positions around its point,
# nearest first, and the first that covers no other label, point, bar or curve label and stays
# inside the axes wins; where none is free, the least covered. Crowded points go first, since
# they have the fewest free places.

def _overlap(a, b):
    width = min(a[2], b[2]) - max(a[0], b[0])
    height = min(a[3], b[3]) - max(a[1], b[1])
    return width * height if width > 0 and height > 0 else 0.0


def _outside(box, bounds):
    area = (box[2] - box[0]) * (box[3] - box[1])
    return area - _overlap(box, bounds)


DIRECTIONS = [(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (-1, 1), (1, -1), (-1, -1),
              (2, 1), (-2, 1), (2, -1), (-2, -1), (1, 2), (-1, 2), (1, -2), (-1, -2)]
RINGS = (1, 2, 3.5, 5.5, 8, 11, 15)


def _candidate(anchor, size, direction, distance):
    """The box of a label of size (w, h) at distance from anchor, towards direction: its near
    edge or corner faces the point."""
    (x, y), (w, h), (dx, dy) = anchor, size, direction
    norm = math.hypot(dx, dy)
    cx, cy = x + distance * dx / norm, y + distance * dy / norm
    left = cx if dx > 0 else cx - w if dx < 0 else cx - w / 2
    bottom = cy if dy > 0 else cy - h if dy < 0 else cy - h / 2
    return (left, bottom, left + w, bottom + h)


def place_labels(anchors, sizes, obstacles, bounds, step, pad=2.0, first=()):
    """Boxes (x0, y0, x1, y1) for labels of the given sizes at the given anchors, none over
    another or over an obstacle box where there is room. step: the distance of the nearest ring
    of positions from an anchor. The labels of the indices in first are placed before the
    others, so that they get the places nearest their points (the ten's, which the eye looks
    for first)."""
    count = len(anchors)

    def crowd(i):
        return sum(math.hypot(anchors[i][0] - a[0], anchors[i][1] - a[1]) < 6 * step for a in anchors)

    order = sorted(range(count), key=lambda i: (i not in first, -crowd(i), anchors[i][0], anchors[i][1]))
    placed = [None] * count
    for i in order:
        best, best_cost = None, None
        for ring, distance in enumerate(RINGS):
            for turn, direction in enumerate(DIRECTIONS):
                if ring == 0 and turn >= 8:
                    continue  # near the point the eight main directions are enough
                box = _candidate(anchors[i], sizes[i], direction, distance * step)
                padded = (box[0] - pad, box[1] - pad, box[2] + pad, box[3] + pad)
                cost = 1000 * sum(_overlap(padded, other) for other in placed if other)
                cost += 1000 * sum(_overlap(padded, other) for other in obstacles)
                cost += 10000 * _outside(box, bounds)
                cost += ring * 10 + turn  # nearer first, then the preferred direction
                if best_cost is None or cost < best_cost:
                    best, best_cost = box, cost
            if best_cost < 1000:
                break  # a free place on this ring: no need to look further out
        placed[i] = best
    return placed


def dodge(anchors, diameter, passes=4):
    """Where to draw each marker, in display units: a point alone where it is; the points of a
    cluster whose markers would overlap (centres less than a diameter apart) spread on a circle
    around the cluster's centre, in the order of their angles around it, a little more than a
    diameter apart, so that each marker stays visible. The true places are marked apart."""
    count = len(anchors)
    parent = list(range(count))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    shown = list(anchors)
    for _ in range(passes):
        merged = False
        for i in range(count):
            for j in range(i + 1, count):
                close = math.hypot(shown[i][0] - shown[j][0], shown[i][1] - shown[j][1]) < diameter
                if close and find(i) != find(j):
                    parent[find(i)] = find(j)
                    merged = True
        if not merged:
            break
        clusters = {}
        for i in range(count):
            clusters.setdefault(find(i), []).append(i)
        for members in clusters.values():
            if len(members) == 1:
                continue
            cx = sum(anchors[i][0] for i in members) / len(members)
            cy = sum(anchors[i][1] for i in members) / len(members)
            angles = {i: math.atan2(anchors[i][1] - cy, anchors[i][0] - cx) for i in members}
            order = sorted(members, key=lambda i: (angles[i], i))
            radius = 1.2 * diameter / (2 * math.sin(math.pi / len(members)))
            start = angles[order[0]] if any(abs(anchors[i][0] - cx) + abs(anchors[i][1] - cy) > 0.5
                                            for i in members) else math.pi / 2
            for k, i in enumerate(order):
                angle = start + 2 * math.pi * k / len(members)
                shown[i] = (cx + radius * math.cos(angle), cy + radius * math.sin(angle))
    return shown


def _style_kwargs(style, size):
    face = style["color"] if style["filled"] else "white"
    return {"marker": style["marker"], "s": size, "facecolors": face, "edgecolors": style["color"],
            "linewidths": 1.4}


def draw(run, points, floor, left_out, figure):
    """The picture of a run's figure, its layout fixed and its labels placed; (matplotlib
    figure, point labels)."""
    return draw_runs([(run, points, floor, left_out)], figure)


def plotted_range(panels):
    """The range every panel plots, (x_low, x_high, y_low, y_high, y_log): a margin around the
    points of all of them, so that panels of several machines read on one scale. Cycles on a log
    scale too, where every figure is above 0: the routines from a few ticks to a hundred spread
    evenly, and the curves of equal LAMPs are straight. Where noise has pushed a very cheap
    routine's headline to 0 or below, a linear scale from there."""
    points = [p for _, panel_points, _, _ in panels for p in panel_points]
    floor = [low for _, _, panel_floor, _ in panels for _, low in panel_floor]
    footprints = [p.footprint for p in points]
    x_low, x_high = min(footprints) / 1.4, max(footprints) * 1.4
    y_values = [p.value for p in points] + [p.median for p in points] + floor
    y_log = min(y_values) > 0
    if y_log:
        y_low, y_high = min(y_values) / 1.4, max(y_values) * 1.4
    else:
        y_top = max(max(y_values), 1.0)
        y_low, y_high = min(0.0, min(y_values)) - 0.02 * y_top, y_top * 1.1
    return x_low, x_high, y_low, y_high, y_log


def draw_runs(panels, figure_name):
    """One panel per run, stacked, each (run, points, floor, left_out) as collect() gives them
    for the figure named, all on one scale; (matplotlib figure, point labels). A run's SVG ids
    are "point:NAME" and the like; with several runs "run K/point:NAME", K counting from 1."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot

    pyplot.rcParams.update({"font.size": FONT_POINTS, "svg.fonttype": "none",
                            "pdf.fonttype": 42, "svg.hashsalt": "lamps"})
    # Each panel is the picture of one run as it stands alone, one under the other.
    count = len(panels)
    width, height = FIGURE_INCHES
    figure = pyplot.figure(figsize=(width, height * count), dpi=DPI)
    ranges = plotted_range(panels)
    labels = []
    for k, (run, points, floor, left_out) in enumerate(panels):
        # Fixed margins, not an automatic layout: labels are placed in pixels once the axes stand.
        band = (count - 1 - k) / count
        axes = figure.add_axes((0.07, band + 0.09 / count, 0.78 - 0.07, (0.88 - 0.09) / count))
        prefix = f"run {k + 1}/" if count > 1 else ""
        labels += _draw_panel(figure, axes, run, points, floor, left_out, ranges, band, count, prefix, figure_name)
    return figure, labels


def _draw_panel(figure, axes, run, points, floor, left_out, ranges, band, count, prefix, figure_name):
    """One run's picture in its axes, whose band of the figure starts at `band` (a fraction of
    the figure's height) and is 1 / count of it; its point labels."""
    import matplotlib
    from matplotlib.lines import Line2D
    from matplotlib.ticker import FixedLocator, NullFormatter, NullLocator

    x_low, x_high, y_low, y_high, y_log = ranges
    axes.set_xscale("log")
    if y_log:
        axes.set_yscale("log")
    axes.set_xlim(x_low, x_high)
    axes.set_ylim(y_low, y_high)
    whole = matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}")
    logarithmic = [axes.xaxis] + ([axes.yaxis] if y_log else [])
    for axis, (low, high) in zip(logarithmic, [(x_low, x_high), (y_low, y_high)]):
        axis.set_major_locator(FixedLocator(round_values(low, high)))
        axis.set_major_formatter(whole)
        axis.set_minor_locator(NullLocator())
        axis.set_minor_formatter(NullFormatter())
    axes.grid(True, color="#e9ecef", linewidth=0.8)
    axes.set_axisbelow(True)
    axes.set_xlabel("footprint in bytes (log scale)")
    axes.set_ylabel("cycles per iteration (TSC ticks%s): %s, %s, bar to median"
                    % (", log scale" if y_log else "", figure_name, lamps_run.HEADLINES[run.headline]))

    title = "Cycles against bytes: " + (run.context.cpu or "unknown CPU")
    details = [run.context.date or "date unknown"]
    cycles = run.context.core_cycles_text()
    details.append(f"{cycles} core cycles per tick" if cycles else "core cycles per tick unknown")
    loops = run.context.loops_text(" of ")
    if loops:
        details.append(loops)
    if run.context.clock_changed:
        details.append("the core clock changed")
    figure.text(0.07, band + 0.955 / count, title, fontsize=15, fontweight="bold", ha="left")
    figure.text(0.07, band + 0.915 / count, "  ·  ".join(details), fontsize=FONT_POINTS, ha="left",
                color="#343a40")
    if count > 1:
        # Beside several machines, what each run says of its own.
        known = [part for part in run.context.machine_details() if part != run.context.date]
        machine = "; ".join(known + [os.path.basename(run.path)])
        figure.text(0.07, band + 0.885 / count, machine, fontsize=FONT_POINTS - 1.5, ha="left", color="#495057")

    # Curves of equal LAMPs: y = L / sqrt(x), at round values whose curve crosses the plot.
    visible_low = y_low * 1.1 if y_log else max(y_low, 0.0) + 0.06 * (y_high - y_low)
    values = round_values(visible_low * math.sqrt(x_low), 0.9 * y_high * math.sqrt(x_high))
    steps = 200
    xs = [x_low * (x_high / x_low) ** (k / steps) for k in range(steps + 1)]
    curve_boxes = []
    for value in values:
        axes.plot(xs, [value / math.sqrt(x) for x in xs], linestyle=(0, (5, 4)), linewidth=0.9,
                  color="#868e96", zorder=1)
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    to_pixels = axes.transData.transform
    pixels_per_point = figure.dpi / 72
    frame = axes.get_window_extent(renderer)
    bounds = (frame.x0, frame.y0, frame.x1, frame.y1)

    # What the labels must not cover: the markers (where overlapping ones are drawn apart), the
    # true places of those, and the bars from headline to median.
    places = [tuple(to_pixels((p.footprint, p.value))) for p in points]
    half = MARKER_POINTS / 2 * pixels_per_point + 1
    anchors = dodge(places, DODGE_DIAMETERS * 2 * half)
    obstacles = [(x - half, y - half, x + half, y + half) for x, y in anchors]
    obstacles += [(x - 3, y - 3, x + 3, y + 3) for x, y in places]
    for point, place, (x, y_min) in zip(points, places, anchors):
        y_median = y_min + to_pixels((point.footprint, point.median))[1] - place[1]
        obstacles.append((x - 3, y_min, x + 3, y_median + 3))
        obstacles.append((x - half, y_median - 2, x + half, y_median + 2))

    # Each curve's value is written on it, along it, as far right as it stands clear of the
    # points and of the other values, and not down against the x axis.
    lowest = y_low * (y_high / y_low) ** 0.05 if y_log else y_low + 0.05 * (y_high - y_low)
    for value in reversed(values):
        label = axes.text(0, 0, f"{value:g}", rotation_mode="anchor", ha="center", va="center",
                          fontsize=FONT_POINTS - 1.5, color="#495057", zorder=2,
                          bbox={"boxstyle": "round,pad=0.15", "facecolor": "white",
                                "edgecolor": "none", "alpha": 0.9})
        best, best_cost = None, None
        x = min(x_high / 1.2, (value / lowest) ** 2) if lowest > 0 else x_high / 1.2
        while x > x_low * 1.2:
            y = value / math.sqrt(x)
            (px0, py0), (px1, py1) = to_pixels([(x / 1.05, value / math.sqrt(x / 1.05)),
                                                (x * 1.05, value / math.sqrt(x * 1.05))])
            angle = math.degrees(math.atan2(py1 - py0, px1 - px0))
            label.set_position((x, y))
            label.set_rotation(angle)
            e = label.get_window_extent(renderer)
            box = (e.x0 - 3, e.y0 - 3, e.x1 + 3, e.y1 + 3)
            cost = 1000 * _outside(box, bounds)
            cost += sum(_overlap(box, other) for other in obstacles + curve_boxes)
            if best_cost is None or cost < best_cost:
                best, best_cost = (x, y, angle, (e.x0, e.y0, e.x1, e.y1)), cost
            if cost == 0:
                break
            x /= 1.08
        if best is None:
            label.remove()
            continue
        label.set_position(best[:2])
        label.set_rotation(best[2])
        curve_boxes.append(best[3])

    # The floor: a dotted line at each of its headlines, named at the right end, above the line.
    # Lines closer together than a name's height share one name, each row with its figure
    # ("floorCall 5.9 · floorStore/xmm 5.9"); of two such names close together, the second goes
    # below its line. The point labels keep clear of the names.
    groups_of_floor = []
    name_height = (FONT_POINTS - 2) * 1.4 * pixels_per_point
    for name, low in sorted(floor, key=lambda item: -item[1]):
        line = axes.axhline(low, linestyle=":", linewidth=1.1, color=FLOOR_COLOR, zorder=1)
        line.set_gid(f"{prefix}floor:{name}")
        y = to_pixels((x_low, low))[1]
        if groups_of_floor and groups_of_floor[-1][0] - y < name_height:
            groups_of_floor[-1][1].append((name, low))
        else:
            groups_of_floor.append((y, [(name, low)]))
    floor_names = []
    for _, members in groups_of_floor:
        low = max(value for _, value in members)
        text = axes.text(x_high / 1.03, low, " · ".join(f"{name} {value:.1f}" for name, value in members),
                         ha="right", va="bottom", fontsize=FONT_POINTS - 2, color=FLOOR_COLOR, zorder=2,
                         bbox={"boxstyle": "square,pad=0.05", "facecolor": "white", "edgecolor": "none",
                               "alpha": 0.75})
        e = text.get_window_extent(renderer)
        box = (e.x0 - 2, e.y0 - 2, e.x1 + 2, e.y1 + 2)
        if any(_overlap(box, other) for other in floor_names):
            text.set_y(min(value for _, value in members))
            text.set_va("top")
            e = text.get_window_extent(renderer)
            box = (e.x0 - 2, e.y0 - 2, e.x1 + 2, e.y1 + 2)
        floor_names.append(box)
        obstacles.append(box)

    # The points: a bar from the headline up to the median, the marker at the headline; a marker
    # drawn beside its place takes its bar along, as long as it is at the place.
    marker_area = MARKER_POINTS ** 2
    to_data = axes.transData.inverted().transform
    groups = {}
    for point in points:
        groups.setdefault(point.legend, []).append(point)
    for point, place, shown in zip(points, places, anchors):
        rise = to_pixels((point.footprint, point.median))[1] - place[1]
        (x, low), (_, high) = to_data([shown, (shown[0], shown[1] + rise)])
        axes.vlines([x], [low], [high], color=point.style["color"], linewidth=2.2, zorder=3)
        axes.scatter([x], [high], marker="_", s=marker_area * 1.6, color=point.style["color"], linewidths=2.2,
                     zorder=3)
    for point, place, shown in zip(points, places, anchors):
        x, y = to_data(shown)
        if math.hypot(shown[0] - place[0], shown[1] - place[1]) > 0.5:
            # Drawn beside its place, which a dot marks, joined to the marker.
            axes.plot([point.footprint, x], [point.value, y], color=point.style["color"], linewidth=0.7,
                      alpha=0.8, zorder=3)
            axes.scatter([point.footprint], [point.value], s=9, color=point.style["color"], zorder=4,
                         linewidths=0)
        marker = axes.scatter([x], [y], zorder=4, **_style_kwargs(point.style, marker_area))
        marker.set_gid(f"{prefix}point:{point.name}")

    # The legend and the note of rows not drawn, right of the axes.
    handles = [Line2D([], [], linestyle="none", markersize=MARKER_POINTS, markeredgewidth=1.4,
                      marker=group[0].style["marker"], color=group[0].style["color"],
                      markerfacecolor=group[0].style["color"] if group[0].style["filled"] else "white",
                      label=legend)
               for legend, group in sorted(groups.items(), key=lambda item: item[0] != REPORT_STYLE["label"])]
    handles.append(Line2D([], [], linestyle=(0, (5, 4)), color="#868e96", linewidth=0.9,
                          label="equal LAMPs\n(cycles × √bytes)"))
    if floor:
        handles.append(Line2D([], [], linestyle=":", color=FLOOR_COLOR, linewidth=1.1,
                              label="the floor: the call,\na text or the value stored"))
    axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.02, 1.0), frameon=False,
                borderaxespad=0.0, handletextpad=0.6, labelspacing=0.8)
    if left_out:
        lines = [f"{name} ({reason})" for name, reason in left_out[:NOTE_LINES]]
        if len(left_out) > NOTE_LINES:
            lines.append(f"and {len(left_out) - NOTE_LINES} more")
        note = axes.text(1.02, 0.0, "Not drawn:\n" + "\n".join(_shorten(line, 40) for line in lines),
                         transform=axes.transAxes, ha="left", va="bottom",
                         fontsize=FONT_POINTS - 1.5, color="#495057", linespacing=1.35)
        note.set_gid(f"{prefix}not-drawn")

    # The point labels, placed clear of each other, of the points, bars and curve labels.
    labels = []
    for point in points:
        label = axes.text(point.footprint, point.value, point.name, ha="left", va="bottom",
                          fontsize=FONT_POINTS - 0.5, zorder=5,
                          color="#212529" if point.report else point.style["color"],
                          fontweight="bold" if point.report else "normal",
                          bbox={"boxstyle": "square,pad=0.05", "facecolor": "white",
                                "edgecolor": "none", "alpha": 0.75})
        label.set_gid(f"{prefix}label:{point.name}")
        labels.append(label)
    sizes = [(e.width, e.height) for e in (label.get_window_extent(renderer) for label in labels)]
    inside = (bounds[0] + FRAME_MARGIN, bounds[1] + FRAME_MARGIN, bounds[2] - FRAME_MARGIN, bounds[3] - FRAME_MARGIN)
    boxes = place_labels(anchors, sizes, obstacles + curve_boxes, inside, step=half + 2 * pixels_per_point,
                         first={i for i, point in enumerate(points) if point.report})
    bounds = inside
    for label, box, anchor in zip(labels, boxes, anchors):
        # Inside the axes whatever the placement found.
        dx = max(bounds[0] - box[0], 0) - max(box[2] - bounds[2], 0)
        dy = max(bounds[1] - box[1], 0) - max(box[3] - bounds[3], 0)
        box = (box[0] + dx, box[1] + dy, box[2] + dx, box[3] + dy)
        label.set_position(to_data((box[0], box[1])))
        # A thin leader from the marker's edge to its label, wherever the label stands apart.
        near_x = min(max(anchor[0], box[0]), box[2])
        near_y = min(max(anchor[1], box[1]), box[3])
        gap = math.hypot(near_x - anchor[0], near_y - anchor[1])
        if gap > half + 2:
            edge = (anchor[0] + (near_x - anchor[0]) * half / gap, anchor[1] + (near_y - anchor[1]) * half / gap)
            (ax, ay), (lx, ly) = to_data([edge, (near_x, near_y)])
            axes.plot([ax, lx], [ay, ly], color="#868e96", linewidth=0.7, zorder=2)
    return labels


def _shorten(text, width):
    return text if len(text) <= width else text[:width - 1] + "…"


def save(figure, path, kind):
    """Writes the figure to path through a file beside it, so that a failure leaves nothing."""
    lamps_run.write_whole(path, lambda f: figure.savefig(f, format=kind, dpi=DPI, metadata=_metadata(kind)),
                          binary=True)


def _metadata(kind):
    # Without a date in the file, the same run draws the same bytes.
    return {"svg": {"Date": None}, "pdf": {"CreationDate": None}, "png": {}}[kind]


def main():
    parser = lamps_run.Arguments(prog="plot.py", description="Draw saved lamps-stats runs, a panel for each.")
    parser.add_argument("runs", metavar="RUN.json", nargs="+",
                        help="runs saved by lamps-stats --format json: one per machine, each a panel")
    parser.add_argument("-o", "--output", metavar="FILE", required=True,
                        help="the picture to write: .svg, .png or .pdf")
    parser.add_argument("--figure", choices=lamps_run.FIGURES,
                        help="the figure drawn (default: the first run's scored figure)")
    arguments = parser.parse_args()
    kind = os.path.splitext(arguments.output)[1].lower().lstrip(".")
    if kind not in FORMATS:
        lamps_run.fail(parser.prog, f"{arguments.output}: the picture's name must end in .svg, .png or .pdf")
    directory = os.path.dirname(os.path.abspath(arguments.output))
    if not os.path.isdir(directory):
        lamps_run.fail(parser.prog, f"{arguments.output}: no folder {directory}")
    try:
        runs = [lamps_run.load(path) for path in arguments.runs]
        figure_name = lamps_run.choose_figure(runs, arguments.figure)
    except lamps_run.RunError as e:
        lamps_run.fail(parser.prog, str(e))
    panels = []
    for run in runs:
        points, floor, left_out = collect(run, figure_name)
        if not points:
            lamps_run.fail(parser.prog, f"{run.path}: no measured row with a footprint to draw")
        panels.append((run, points, floor, left_out))
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        lamps_run.fail(parser.prog, "needs matplotlib: install python3-matplotlib and run with /usr/bin/python3")
    figure, _ = draw_runs(panels, figure_name)
    try:
        save(figure, arguments.output, kind)
    except OSError as e:
        lamps_run.fail(parser.prog, f"{arguments.output}: cannot write: {e.strerror or e}")


if __name__ == "__main__":
    main()
