"""Small documents of the exchange formats, written out by hand as a peer would write them."""

# ---- TextGrid ---------------------------------------------------------------------------------------

HEADER = 'File type = "ooTextFile"\nObject class = "TextGrid"\n\nxmin = 0\nxmax = 2\n'


def long_form(*tiers):
    """A long-form TextGrid of interval tiers given as (name, [(xmin, xmax, text)])."""
    lines = [HEADER + f"tiers? <exists>\nsize = {len(tiers)}\nitem []:"]
    for i, (name, entries) in enumerate(tiers, 1):
        lines.append(f'    item [{i}]:\n        class = "IntervalTier"\n        name = "{name}"\n'
                     f"        xmin = 0\n        xmax = 2\n        intervals: size = {len(entries)}")
        for k, (a, b, text) in enumerate(entries, 1):
            lines.append(f'        intervals [{k}]:\n            xmin = {a}\n            xmax = {b}\n'
                         f'            text = "{text}"')
    return "\n".join(lines) + "\n"


TEXTGRID_GOOD = [("one", [(0, 1, "a"), (1, 2, "b")]), ("two", [(0, 2, "yes")])]


# ---- EAF --------------------------------------------------------------------------------------------

def eaf_text(tiers, slots=(("ts1", "0"), ("ts2", "500"), ("ts3", "900")), types=""):
    """A small EAF document; `tiers` is XML for the tiers, each annotation written by `ann`."""
    order = "".join(f'<TIME_SLOT TIME_SLOT_ID="{i}"' + (f' TIME_VALUE="{v}"' if v is not None else "") + "/>"
                    for i, v in slots)
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<ANNOTATION_DOCUMENT FORMAT="2.8"><HEADER/>'
            f"<TIME_ORDER>{order}</TIME_ORDER>{tiers}{types}</ANNOTATION_DOCUMENT>")


def ann(a, b, value):
    return (f'<ANNOTATION><ALIGNABLE_ANNOTATION ANNOTATION_ID="x" TIME_SLOT_REF1="{a}" TIME_SLOT_REF2="{b}">'
            f"<ANNOTATION_VALUE>{value}</ANNOTATION_VALUE></ALIGNABLE_ANNOTATION></ANNOTATION>")


def ref(value):
    return (f'<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="r" ANNOTATION_REF="x">'
            f"<ANNOTATION_VALUE>{value}</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION>")


EAF_GOOD = '<TIER TIER_ID="one">' + ann("ts1", "ts2", "a") + ann("ts2", "ts3", "b") + "</TIER>"
SYM = '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="sym" CONSTRAINTS="Symbolic_Association"/>'
