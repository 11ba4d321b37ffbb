#!/usr/bin/env python3
"""Prints the path builders used by TrellingStyleKit::drawIcona.

The icon is designed on a 20 x 20 canvas, origin at the lower left, y upwards. This script keeps the
construction (circles, clearances, tangents) readable; its output, rounded to two decimals, replaces
glyphOutline(), nodeHoles() and ringSegments() in shared/TrellingStyleKit.cpp. Run it again after
changing a constant, paste the result and run clang-format.
"""
import math

CENTRE = (10.0, 10.0)
RING_OUTER, RING_INNER = 8.0, 6.0

# Node discs, slightly wider than tall.
NODE_RX, NODE_RY = 2.185, 2.11
TOP, BOTTOM, BRANCH = (9.18, 16.89), (9.18, 3.11), (15.82, 14.27)
HOLE_R = 1.05
HOLES = [(9.18, 16.89), (9.18, 3.11), (15.82, 14.24)]

TRUNK_LEFT, TRUNK_RIGHT = 8.3, 10.07
# The branch leaves the trunk's right edge between these heights.
BRANCH_FOOT_LOW, BRANCH_FOOT_HIGH = 6.3, 8.73
# Lower edge of the branch arm: a straight run at about 45 degrees.
ARM_LOW_A, ARM_LOW_B = (12.11, 7.77), (16.65, 12.29)
ARM_WIDTH = 1.77  # as wide as the trunk
_arm = (ARM_LOW_B[0] - ARM_LOW_A[0], ARM_LOW_B[1] - ARM_LOW_A[1])
ARM_DIR = (_arm[0] / math.hypot(*_arm), _arm[1] / math.hypot(*_arm))

# The ring keeps this distance from a node's centre (about 0.85 clear of its outline).
CLEARANCE = 3.0
# The right segment's inner edge stops here, short of the arm.
RIGHT_END_INNER_DEG = 351.6


def pt(p):
    return f"{p[0]:.2f}, {p[1]:.2f}"


class Path:
    def __init__(self, name):
        self.name, self.lines, self.cur = name, [], None

    def move(self, p):
        self.lines.append(f"{self.name}.moveTo({pt(p)});")
        self.cur = p

    def line(self, p):
        self.lines.append(f"{self.name}.lineTo({pt(p)});")
        self.cur = p

    def cubic(self, c1, c2, p):
        self.lines.append(f"{self.name}.cubicTo({pt(c1)}, {pt(c2)}, {pt(p)});")
        self.cur = p

    def close(self):
        self.lines.append(f"{self.name}.closeSubpath();")

    def arc(self, c, rx, ry, t0, t1):
        """Elliptical arc by parameter angle (radians) from t0 to t1, in pieces of at most 90 degrees."""
        n = max(1, math.ceil(abs(t1 - t0) / (math.pi / 2) - 1e-9))
        d = (t1 - t0) / n
        k = 4.0 / 3.0 * math.tan(d / 4.0)
        for i in range(n):
            a, b = t0 + i * d, t0 + (i + 1) * d
            p0 = (c[0] + rx * math.cos(a), c[1] + ry * math.sin(a))
            p3 = (c[0] + rx * math.cos(b), c[1] + ry * math.sin(b))
            c1 = (p0[0] - k * rx * math.sin(a), p0[1] + k * ry * math.cos(a))
            c2 = (p3[0] + k * rx * math.sin(b), p3[1] - k * ry * math.cos(b))
            self.cubic(c1, c2, p3)


def angle_on(c, p):
    return math.atan2(p[1] - c[1], p[0] - c[0])


def node_point(c, t):
    return (c[0] + NODE_RX * math.cos(t), c[1] + NODE_RY * math.sin(t))


def node_at_x(c, x, upper):
    t = math.acos((x - c[0]) / NODE_RX)
    return t if upper else -t


def line_node_hit(p, d, c, near_t):
    """Parameter angle where the line p + s d meets the node ellipse around c, the hit nearest near_t."""
    # In the ellipse's unit-circle coordinates the line is q + s e; solve |q + s e| = 1.
    q = ((p[0] - c[0]) / NODE_RX, (p[1] - c[1]) / NODE_RY)
    e = (d[0] / NODE_RX, d[1] / NODE_RY)
    a, b, k = e[0] ** 2 + e[1] ** 2, 2 * (q[0] * e[0] + q[1] * e[1]), q[0] ** 2 + q[1] ** 2 - 1
    root = math.sqrt(b * b - 4 * a * k)
    hits = [math.atan2(q[1] + s * e[1], q[0] + s * e[0]) for s in ((-b - root) / (2 * a), (-b + root) / (2 * a))]
    return min(hits, key=lambda t: abs(math.atan2(math.sin(t - near_t), math.cos(t - near_t))))


def circles_meet(c0, r0, c1, r1, pick):
    dx, dy = c1[0] - c0[0], c1[1] - c0[1]
    d = math.hypot(dx, dy)
    a = (r0 * r0 - r1 * r1 + d * d) / (2 * d)
    h = math.sqrt(max(0.0, r0 * r0 - a * a))
    mx, my = c0[0] + a * dx / d, c0[1] + a * dy / d
    cands = [(mx + h * dy / d, my - h * dx / d), (mx - h * dy / d, my + h * dx / d)]
    return min(cands, key=pick)


def glyph():
    g = Path("glyph")
    u = ARM_DIR
    normal = (-u[1], u[0])  # up and to the left
    up_a = (ARM_LOW_A[0] + normal[0] * ARM_WIDTH, ARM_LOW_A[1] + normal[1] * ARM_WIDTH)

    t_low = line_node_hit(ARM_LOW_A, u, BRANCH, math.radians(-67))
    t_up = line_node_hit(up_a, u, BRANCH, math.radians(-150))
    # The upper edge meets the trunk in a concave corner, rounded off so that it reaches the trunk at
    # BRANCH_FOOT_HIGH; the fillet starts as far from the corner along the arm.
    s = (TRUNK_RIGHT - up_a[0]) / u[0]
    corner = (TRUNK_RIGHT, up_a[1] + s * u[1])
    reach = BRANCH_FOOT_HIGH - corner[1]
    fillet_start = (corner[0] + u[0] * reach, corner[1] + u[1] * reach)
    foot_high = (TRUNK_RIGHT, BRANCH_FOOT_HIGH)

    g.move((BRANCH[0] + NODE_RX, BRANCH[1]))
    g.arc(BRANCH, NODE_RX, NODE_RY, 0.0, t_up + 2 * math.pi if t_up < 0 else t_up)
    g.line(fillet_start)
    handle = reach * 0.45
    g.cubic((fillet_start[0] - u[0] * handle, fillet_start[1] - u[1] * handle),
            (TRUNK_RIGHT, BRANCH_FOOT_HIGH - handle), foot_high)
    t_top_right = node_at_x(TOP, TRUNK_RIGHT, upper=False)
    g.line(node_point(TOP, t_top_right))
    t_top_left = node_at_x(TOP, TRUNK_LEFT, upper=False)
    g.arc(TOP, NODE_RX, NODE_RY, t_top_right, t_top_left + 2 * math.pi)
    t_bot_left = node_at_x(BOTTOM, TRUNK_LEFT, upper=True)
    g.line(node_point(BOTTOM, t_bot_left))
    t_bot_right = node_at_x(BOTTOM, TRUNK_RIGHT, upper=True)
    g.arc(BOTTOM, NODE_RX, NODE_RY, t_bot_left, t_bot_right + 2 * math.pi)
    foot_low = (TRUNK_RIGHT, BRANCH_FOOT_LOW)
    g.line(foot_low)
    # Lower edge: leaves the trunk almost level, bends into the straight run.
    g.cubic((TRUNK_RIGHT + 0.8, BRANCH_FOOT_LOW), (ARM_LOW_A[0] - u[0] * 0.9, ARM_LOW_A[1] - u[1] * 0.9),
            ARM_LOW_A)
    g.line(node_point(BRANCH, t_low))
    g.arc(BRANCH, NODE_RX, NODE_RY, t_low, 0.0)  # t_low lies below the centre, so this runs anticlockwise
    g.close()
    for h in HOLES:
        g.move((h[0] + HOLE_R, h[1]))
        g.arc(h, HOLE_R, HOLE_R, 0.0, 2 * math.pi)
        g.close()
    return g


def ring_segment(p, outer_from, outer_to, end_b, inner_from, inner_to, end_a):
    """Outer edge anticlockwise, one end, inner edge clockwise, the other end."""
    p.move(outer_from)
    a0 = angle_on(CENTRE, outer_from)
    a1 = angle_on(CENTRE, outer_to)
    while a1 <= a0:
        a1 += 2 * math.pi
    p.arc(CENTRE, RING_OUTER, RING_OUTER, a0, a1)
    end_b(p)
    b0 = angle_on(CENTRE, inner_from)
    b1 = angle_on(CENTRE, inner_to)
    while b1 >= b0:
        b1 -= 2 * math.pi
    p.arc(CENTRE, RING_INNER, RING_INNER, b0, b1)
    end_a(p)
    p.close()


def clearance_arc(node, to, clockwise):
    def draw(p):
        a0 = angle_on(node, p.cur)
        a1 = angle_on(node, to)
        if clockwise:
            while a1 >= a0:
                a1 -= 2 * math.pi
        else:
            while a1 <= a0:
                a1 += 2 * math.pi
        p.arc(node, CLEARANCE, CLEARANCE, a0, a1)
    return draw


def ring():
    r = Path("ring")
    meet = circles_meet
    top_out_l = meet(CENTRE, RING_OUTER, TOP, CLEARANCE, lambda q: q[0])   # left of the top node
    top_in_l = meet(CENTRE, RING_INNER, TOP, CLEARANCE, lambda q: q[0])
    top_out_r = meet(CENTRE, RING_OUTER, TOP, CLEARANCE, lambda q: -q[0])
    top_in_r = meet(CENTRE, RING_INNER, TOP, CLEARANCE, lambda q: -q[0])
    bot_out_l = meet(CENTRE, RING_OUTER, BOTTOM, CLEARANCE, lambda q: q[0])
    bot_in_l = meet(CENTRE, RING_INNER, BOTTOM, CLEARANCE, lambda q: q[0])
    bot_out_r = meet(CENTRE, RING_OUTER, BOTTOM, CLEARANCE, lambda q: -q[0])
    bot_in_r = meet(CENTRE, RING_INNER, BOTTOM, CLEARANCE, lambda q: -q[0])
    br_out_low = meet(CENTRE, RING_OUTER, BRANCH, CLEARANCE, lambda q: q[1])
    br_out_high = meet(CENTRE, RING_OUTER, BRANCH, CLEARANCE, lambda q: -q[1])
    br_in_high = meet(CENTRE, RING_INNER, BRANCH, CLEARANCE, lambda q: -q[1])
    a = math.radians(RIGHT_END_INNER_DEG)
    right_in_end = (CENTRE[0] + RING_INNER * math.cos(a), CENTRE[1] + RING_INNER * math.sin(a))

    # Left: from beside the top node round to beside the bottom node.
    ring_segment(r, top_out_l, bot_out_l, clearance_arc(BOTTOM, bot_in_l, clockwise=True),
                 bot_in_l, top_in_l, clearance_arc(TOP, top_out_l, clockwise=True))

    def right_upper_end(p):
        # Leaves the outer edge along the branch node's clearance and runs down beside the arm.
        start = p.cur
        a = angle_on(BRANCH, start)
        along_node = (math.sin(a), -math.cos(a))  # clockwise tangent
        p.cubic((start[0] + along_node[0] * 0.6, start[1] + along_node[1] * 0.6),
                (right_in_end[0] + ARM_DIR[0] * 1.2, right_in_end[1] + ARM_DIR[1] * 1.2), right_in_end)

    # Right: from beside the bottom node round to the branch.
    ring_segment(r, bot_out_r, br_out_low, right_upper_end, right_in_end, bot_in_r,
                 clearance_arc(BOTTOM, bot_out_r, clockwise=True))
    # Top: between the branch node and the top node.
    ring_segment(r, br_out_high, top_out_r, clearance_arc(TOP, top_in_r, clockwise=True),
                 top_in_r, br_in_high, clearance_arc(BRANCH, br_out_high, clockwise=True))
    return r


def cpp_function(name, comment, lines):
    out = [f"QPainterPath {name}() {{", f"    // {comment}", "    QPainterPath path;"]
    out += ["    path." + line.split(".", 1)[1] for line in lines]
    out += ["    return path;", "}"]
    return "\n".join(out)


if __name__ == "__main__":
    g = glyph().lines
    holes_from = [i for i, line in enumerate(g) if ".moveTo(" in line][1]
    print(cpp_function("glyphOutline",
                       "Branch node, arm, trunk with the top node, trunk with the bottom node, arm.",
                       g[:holes_from]))
    print()
    print(cpp_function("nodeHoles", "Top, bottom and branch node.", g[holes_from:]))
    print()
    print(cpp_function("ringSegments",
                       "Left (between the trunk's nodes), right (from the bottom node to the arm), top.",
                       ring().lines))
