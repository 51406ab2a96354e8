"""Tier QA and rubric impact from Python: vocabulary and missing-label counts, overlapping pairs,
tiers that count nothing, and the impact of vocabulary changes against a published rubric version."""
import pytest

from corpus_support import add_bundle, bundle, project  # noqa: F401


def qa(report):
    return (report.n_annotations, report.out_of_vocab, report.missing_label, report.overlaps)


def test_labels_against_the_vocabulary(project, bundle):
    project.set_rubric("r")
    project.set_controlled_vocabulary("phone", [("a", None, 0), ("b", None, 1)])
    t = project.add_tier(bundle, "phone", "interval")
    # in vocabulary, case differs, outside, empty, absent
    for k, label in enumerate(["a", "A", "z", "", None]):
        project.add_interval(t, k, k + 1, label=label)
    r = project.tier_qa(t)
    assert qa(r) == (5, 2, 2, 0)
    assert repr(r) == f"QaReport(tier_id={t}, n=5, out_of_vocab=2, missing=2, overlaps=0)"

    p = project.add_tier(bundle, "phone_pts", "point")
    for k, label in enumerate(["a", "zz", None]):
        project.add_point(p, k, label=label)
    assert qa(project.tier_qa(p)) == (3, 0, 1, 0)  # no vocabulary for this name: nothing is outside


def test_a_closed_vocabulary_counts_the_same(project, bundle):
    t = project.add_tier(bundle, "phone", "point")
    project.add_point(t, 1.0, label="z")
    project.add_point(t, 2.0, label="a")
    project.set_rubric("r")
    project.set_controlled_vocabulary("phone", [("a", None, 0)])
    open_report = qa(project.tier_qa(t))
    project.set_rubric_tier("phone", None, True)
    assert qa(project.tier_qa(t)) == open_report == (2, 1, 0, 0)


@pytest.mark.parametrize("intervals,overlaps", [
    ([(0, 1), (1, 2)], 0),              # touching
    ([(0, 1), (0.5, 2)], 1),
    ([(0, 1), (0, 1)], 1),              # identical
    ([(0, 1), (1 - 5e-10, 2)], 0),      # shares no more than 1e-9 s
    ([(0, 3), (1, 2), (1.5, 2.5)], 3),  # every pair counts, not only neighbours
    ([(0, 10), (1, 2), (3, 4)], 2),     # nested ones count once each
])
def test_overlapping_pairs(project, bundle, intervals, overlaps):
    t = project.add_tier(bundle, "w", "interval")
    for start, end in intervals:
        project.add_interval(t, start, end, label="x")
    assert project.tier_qa(t).overlaps == overlaps


def test_reference_and_dense_tiers_count_nothing(project, bundle):
    project.set_rubric("r")
    project.set_controlled_vocabulary("ref", [("a", None, 0)])
    ref = project.add_tier(bundle, "ref", "reference")
    project.add_reference(ref, "bundle", bundle, label="zzz")
    project.add_reference(ref, "bundle", bundle)
    dense = project.add_tier(bundle, "f0", "continuous_numeric")
    assert [qa(project.tier_qa(t)) for t in (ref, dense)] == [(0, 0, 0, 0)] * 2


def test_unknown_tier(project):
    with pytest.raises(RuntimeError, match="^corpus database error: Query returned no rows$"):
        project.tier_qa(42)


def test_rubric_impact(project, bundle, tmp_path):
    other = add_bundle(project, tmp_path, "other")
    project.set_rubric("r", 1)
    project.set_controlled_vocabulary("phone", [("a", None, 0), ("b", None, 1)])
    project.set_controlled_vocabulary("Phone", [("x", None, 0)])
    project.set_controlled_vocabulary("word", [("w", None, 0)])
    project.set_controlled_vocabulary("Z", [("q", None, 0)])
    project.set_controlled_vocabulary("a", [("k", None, 0)])
    project.publish_rubric_version()

    project.set_rubric("r", 2)
    project.set_controlled_vocabulary("phone", [("c", None, 0), ("a", None, 1)])  # c added, b removed
    project.set_controlled_vocabulary("word", [])                                # all removed
    project.set_controlled_vocabulary("new", [("n", None, 0)])                   # a new name
    # unchanged "Z", with labels outside its vocabulary on two bundles; unchanged "a" with none
    for b, labels in ((bundle, ["q", "bad"]), (other, ["worse", None, ""])):
        t = project.add_tier(b, "Z", "point")
        for k, label in enumerate(labels):
            project.add_point(t, k, label=label)
    t = project.add_tier(bundle, "a", "interval")
    project.add_interval(t, 0, 1, label="k")
    t = project.add_tier(other, "phone", "interval")
    project.add_interval(t, 0, 1, label="b")  # outside the current vocabulary only

    impacts = project.rubric_impact(1)
    assert [(i.tier_name, i.vocab_added, i.vocab_removed, i.affected_annotations) for i in impacts] == [
        ("Z", [], [], 2),
        ("new", ["n"], [], 0),
        ("phone", ["c"], ["b"], 1),
        ("word", [], ["w"], 0),
    ]
    assert repr(impacts[2]) == 'TierImpact(tier_name="phone", added=["c"], removed=["b"], affected=1)'
    assert repr(impacts[0]) == 'TierImpact(tier_name="Z", added=[], removed=[], affected=2)'
    assert impacts[2].vocab_added is not impacts[2].vocab_added


def test_rubric_impact_of_a_version_never_published(project):
    project.set_rubric("r", 1)
    project.publish_rubric_version()
    with pytest.raises(RuntimeError, match="^corpus error: no published rubric version 7$"):
        project.rubric_impact(7)
    assert project.rubric_impact(1) == []
