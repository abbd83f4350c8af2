"""Checks of the acceptance evaluation: run with
    /usr/bin/python3 -m unittest discover -s training/tests -p "test_acceptance*.py" -v
"""

import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_tmp = tempfile.TemporaryDirectory()
os.environ.setdefault("ZANDEK_TRAIN_DIR", _tmp.name)

import acceptance  # noqa: E402
import acceptance_material as am  # noqa: E402
import material  # noqa: E402
import settings  # noqa: E402

RATE = 44100
# 44.1 kHz, "RatioKnob" 3, "DecayKnob" 4: compresses and releases slowly.
MODEL = 17


def _stand_in(seconds, seed):
    """Plucked, decaying noise at music-like levels, in place of the renders."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    x = np.zeros(n)
    for start in rng.integers(0, n - RATE // 4, 24):
        m = RATE // 4
        x[start:start + m] += rng.standard_normal(m) * np.exp(-np.arange(m) / (0.05 * RATE))
    return (0.5 * x / np.max(np.abs(x))).astype(np.float32)


def _patched_sources():
    return mock.patch.multiple(am, music=lambda i, rate: _stand_in(4.0, i),
                               speech=lambda i, rate: _stand_in(3.0, 100 + i))


class TeacherAgainstFaults(unittest.TestCase):
    """The teacher compared with itself meets every goal, and a fake output
    with one fault misses the goal that watches for it and no other."""

    @classmethod
    def setUpClass(cls):
        cls.info = settings.info(MODEL)
        with _patched_sources():
            cls.table = acceptance.scenes(RATE)
        cls.teach = {n: acceptance.teacher_chain(cls.info, x, d) for n, (x, d, _, _) in cls.table.items()}
        group = (cls.info.group, cls.info.ratio)
        cls.order = {group: True}
        cls.rates = {(cls.info.ratio, cls.info.decay): (0.0, 0.0)}

    def verdict(self, plug):
        r = acceptance.measure(self.info, self.table, plug, self.teach)
        return acceptance.goals(r, self.order, self.rates)

    def test_the_teacher_meets_every_goal(self):
        v = self.verdict(dict(self.teach))
        self.assertEqual({k for k, ok in v.items() if not ok}, set())

    def test_each_fault_misses_its_own_goal(self):
        rate = RATE

        def latch(name, y):
            # gain reduction that never lets go after the burst
            end = self.table[name][3]["end"]
            y = y.copy()
            y[end:] *= np.float32(10 ** (-14 / 20))
            return y

        def burst(name, y):
            t = np.arange(len(y)) / rate
            return (y + 0.03 * np.sin(2 * np.pi * 31 * t) * (np.sin(2 * np.pi * t / 0.16) > 0.5)).astype(np.float32)

        def distort(name, y):
            peak = np.max(np.abs(y))
            return (y + 0.05 * peak * (y / peak) ** 3).astype(np.float32)

        def dull(name, y):
            b, a = acceptance.tpt_ba(rate, 8000.0, False)
            import scipy.signal as sps
            return sps.lfilter(b, a, y).astype(np.float32)

        def slow(name, y):
            # a release three times the teacher's
            return self.latched_release(y, name)

        faults = (
            ("latch", "recovery", latch, "recovery"),
            ("bursts on DC", "dc", burst, "dc"),
            ("distortion", "thd", distort, "thd"),
            ("dull top end", "fr", dull, "fr"),
            ("slow release", "release", slow, "release"),
        )
        for label, kind, fault, goal in faults:
            with self.subTest(label):
                plug = {n: (fault(n, y) if self.table[n][2] == kind else y) for n, y in self.teach.items()}
                v = self.verdict(plug)
                self.assertEqual({k for k, ok in v.items() if ok is False}, {goal})

    def test_release_in_a_run_without_the_other_decays(self):
        """Without the decays' order a release within the goal is not
        judged, and one outside it still misses."""
        release = [n for n, s in self.table.items() if s[2] == "release"]
        for label, plug, expected in (("the teacher's", dict(self.teach), None),
                                      ("a slow one", {n: (self.latched_release(y, n) if n in release else y)
                                                      for n, y in self.teach.items()}, False)):
            with self.subTest(label):
                r = acceptance.measure(self.info, self.table, plug, self.teach)
                self.assertIs(acceptance.goals(r, {}, self.rates)["release"], expected)

    def test_the_report_row_names_the_scene_that_fails(self):
        def distort(y):
            peak = np.max(np.abs(y))
            return (y + 0.05 * peak * (y / peak) ** 3).astype(np.float32)

        plug = {n: (distort(y) if self.table[n][2] == "thd" else y) for n, y in self.teach.items()}
        r = acceptance.measure(self.info, self.table, plug, self.teach)
        r.update(model=MODEL, name=self.info.name, rate=RATE, ratio=self.info.ratio, decay=self.info.decay)
        failing = [s["scene"] for s in r["thd"] if not s["ok"]]
        self.assertTrue(failing)
        with tempfile.TemporaryDirectory() as out:
            acceptance.write_report([r], out, 1.0, 1)
            with open(os.path.join(out, "README.md")) as f:
                row = next(line for line in f if line.startswith("| " + self.info.name))
        self.assertTrue(any(scene[len("thd_"):] in row for scene in failing), row)

    def latched_release(self, y, name):
        x, _, _, det = self.table[name]
        end = det["end"]
        slow_info = settings.info(MODEL + 1)  # decay 5: a release far longer than decay 4's
        t = acceptance.teacher_chain(slow_info, x, 0.5)
        y = y.copy()
        y[end:] = t[end:]
        return y


class GroupChecks(unittest.TestCase):
    def results(self, release=None, static_offset_db=0.0):
        rs = []
        for g in range(3):
            for r in range(1, 2):
                for d in range(6):
                    idx = g * settings.MODELS_PER_GROUP + settings.offset(r, d)
                    teacher_s = 0.1 * (d + 1)
                    rs.append({"model": idx, "ratio": r, "decay": d, "release_teacher_s": teacher_s,
                               "release_plugin_s": (release or {}).get((g, d), teacher_s),
                               "static_plugin_db": [(static_offset_db if g == 2 else 0.0) - 10.0] * 3})
        return rs

    def test_order_and_rate_agreement(self):
        order, rates = acceptance.group_checks(self.results())
        self.assertTrue(all(order.values()))
        self.assertTrue(all(s <= 1.0 and rel <= 0.25 for s, rel in rates.values()))

        # decays 3 and 4 swapped at 48 kHz: that group's order fails, and the
        # rates disagree on both settings
        order, rates = acceptance.group_checks(self.results(release={(1, 3): 0.55, (1, 4): 0.35}))
        self.assertEqual([k for k, ok in order.items() if not ok], [("48k", 1)])
        self.assertEqual(sorted(k for k, (_, rel) in rates.items() if rel > 0.25), [(1, 3), (1, 4)])

        _, rates = acceptance.group_checks(self.results(static_offset_db=1.5))
        self.assertTrue(all(s == 1.5 for s, _ in rates.values()))


class HeldOutSet(unittest.TestCase):
    def test_midi_is_reproducible_and_unlike_the_training_pieces(self):
        for i, piece in enumerate(am.PIECES):
            a = am.midi_bytes(piece, am.piece_seed(i))
            self.assertEqual(a, am.midi_bytes(piece, am.piece_seed(i)))
            self.assertNotEqual(a, am.midi_bytes(piece, am.piece_seed(i) + 1))
            # program changes on the melodic channels: none of the 0 to 95
            # the training pieces draw from
            programs = [a[k + 1] for k in range(len(a) - 1) if 0xC0 <= a[k] <= 0xC8 and a[k - 1] == 0]
            self.assertTrue(programs and all(p >= 96 for p in programs), piece[0])
            self.assertNotEqual(piece[1], 120, "the training pieces' tempo")

    def test_seeds_and_voices_are_disjoint_from_the_training_material(self):
        training = set()
        for base, count in material.SPLITS.values():
            training |= set(range(base, base + count))
            training |= set(range(base * 7 + 11, base * 7 + 11 + 24))
        ours = {am.piece_seed(i) for i in range(len(am.PIECES))} | {am.speech_seed(i) for i in range(len(am.SPEECH))}
        self.assertFalse(ours & training)
        languages = {voice.split("+")[0].split("-")[0] for voice, _, _, _ in am.SPEECH}
        self.assertFalse(languages & {"en", "de", "fr"})

    def test_scenes_are_reproducible(self):
        with _patched_sources():
            a, b = acceptance.scenes(48000), acceptance.scenes(48000)
        self.assertEqual(a.keys(), b.keys())
        for name in a:
            np.testing.assert_array_equal(a[name][0], b[name][0], err_msg=name)


@unittest.skipUnless(os.access(acceptance.tool_path(), os.X_OK), "zandek-evaluate is not built")
class PluginSide(unittest.TestCase):
    @staticmethod
    def probe(rate):
        return np.concatenate([am.multitone(rate, 1.0, -6.0), am.tone(rate, 1.0, 3.0, -10.0) + 0.05])

    @staticmethod
    def network_side(net, info, x):
        """The chain around the model in Python, with net as the model."""
        import model as model_mod
        rate = info.rate
        # the tool runs a second of silence first, which the model sees
        pre = np.zeros(rate, np.float32)
        m = np.concatenate([pre, acceptance.model_input(x, 0.5, rate)])
        return acceptance.after_model(model_mod.run_kernel(net, m[None])[0], 0.5, rate)[rate:]

    def test_the_teacher_side_chain_is_the_plugins(self):
        """The gains and filters around the model, in Python, with the
        model's own network in the teacher's place, give the plug-in's
        output: the comparison measures the network and nothing else."""
        import model as model_mod
        for index in (0, 42, 67):
            info = settings.info(index)
            x = self.probe(info.rate)
            plug = acceptance.render_plugin(info, {"probe": (x, 0.5, "probe", {})}, acceptance.tool_path())["probe"]
            net = model_mod.read_model_file(os.path.join(settings.models_dir(), info.file_name))
            self.assertLess(acceptance.esr(plug, self.network_side(net, info, x)), 1e-5, info.name)

    def test_a_folder_of_model_files_is_what_the_plugin_runs(self):
        import model as model_mod
        import torch
        info = settings.info(60)
        x = self.probe(info.rate)
        table = {"probe": (x, 0.5, "probe", {})}
        shipped = model_mod.read_model_file(os.path.join(settings.models_dir(), info.file_name))
        trial = model_mod.read_model_file(os.path.join(settings.models_dir(), info.file_name))
        with torch.no_grad():
            trial.rec.weight_hh_l0.mul_(0.8)
        with tempfile.TemporaryDirectory() as folder:
            model_mod.write_model_file(os.path.join(folder, info.file_name), trial)
            plug = acceptance.render_plugin(info, table, acceptance.tool_path(), models_dir=folder)["probe"]
            self.assertLess(acceptance.esr(plug, self.network_side(trial, info, x)), 1e-5)
            self.assertGreater(acceptance.esr(plug, self.network_side(shipped, info, x)), 1e-3)

            with open(os.path.join(folder, info.file_name), "w") as f:
                f.write("{}")
            with self.assertRaises(subprocess.CalledProcessError):
                acceptance.render_plugin(info, table, acceptance.tool_path(), models_dir=folder)


if __name__ == "__main__":
    unittest.main()
