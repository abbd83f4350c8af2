"""Checks of the training tools: run with
    /usr/bin/python3 -m unittest discover -s training/tests -v
"""

import contextlib
import io
import hashlib
import json
import math
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_tmp = tempfile.TemporaryDirectory()
os.environ.setdefault("ZANDEK_TRAIN_DIR", _tmp.name)

import ckernels  # noqa: E402
import export_reference  # noqa: E402
import material  # noqa: E402
import model as model_mod  # noqa: E402
import settings  # noqa: E402
import teacher  # noqa: E402


def sine(rate, seconds, level_db, freq=1000.0):
    t = np.arange(int(rate * seconds)) / rate
    return (10 ** (level_db / 20) * np.sin(2 * np.pi * freq * t)).astype(np.float32)


def rms_db(x):
    return 20 * np.log10(np.sqrt(np.mean(np.asarray(x, np.float64) ** 2)))


class Numbering(unittest.TestCase):
    def test_names_follow_the_bank_layout(self):
        cases = {0: "model_00_44k_r0", 1: "model_01_44k_r1_d0", 3: "model_03_44k_r1_d2",
                 24: "model_24_44k_r4_d5", 25: "model_25_48k_r0", 49: "model_49_48k_r4_d5",
                 60: "model_60_96k_r2_d3", 74: "model_74_96k_r4_d5"}
        for index, name in cases.items():
            self.assertEqual(settings.info(index).name, name)

    def test_every_setting_maps_back_to_its_offset(self):
        infos = settings.all_models()
        self.assertEqual(len({s.file_name for s in infos}), 75)
        for s in infos:
            self.assertEqual(s.index % 25, settings.offset(s.ratio, s.decay))
            self.assertEqual(s.rate, (44100, 48000, 96000)[s.index // 25])

    def test_the_shipped_files_are_exactly_the_numbered_models(self):
        shipped = {f for f in os.listdir(settings.models_dir()) if f.endswith(".json")}
        self.assertEqual(shipped, {s.file_name for s in settings.all_models()})

    def test_out_of_range_index_is_rejected(self):
        for bad in (-1, 75):
            with self.assertRaises(ValueError):
                settings.info(bad)


class Teacher(unittest.TestCase):
    def test_c_loop_matches_the_python_transcription(self):
        rng = np.random.default_rng(3)
        x = (rng.standard_normal(3000) * np.repeat([0.002, 0.5, 0.01], 1000)).astype(np.float32)
        for index, rate in ((0, 44100), (1, 44100), (24, 44100), (21, 96000), (44, 48000)):
            s = settings.info(index)
            with self.subTest(model=s.name, rate=rate):
                ref = teacher.reference_run(teacher.params(s, rate), x)
                np.testing.assert_allclose(teacher.run(s, x, rate), ref, rtol=1e-5, atol=1e-7)

    def test_state_carries_across_calls(self):
        s = settings.info(24)
        x = (np.random.default_rng(1).standard_normal(5000) * 0.3).astype(np.float32)
        state = teacher.initial_state()
        parts = [teacher.run(s, x[a:a + 1234], state=state) for a in range(0, 5000, 1234)]
        np.testing.assert_array_equal(np.concatenate(parts), teacher.run(s, x))

    def test_small_signal_gain_is_four_db_minus_the_trim(self):
        for s in settings.all_models():
            with self.subTest(model=s.name):
                x = sine(s.rate, 0.5, -70.0)
                y = teacher.run(s, x)
                self.assertAlmostEqual(rms_db(y[-s.rate // 10:]) - rms_db(x[-s.rate // 10:]),
                                       4.0 - s.trim_db, delta=0.05)

    def test_higher_ratio_compresses_harder_above_threshold(self):
        reductions = []
        for ratio in range(5):
            s = settings.info(settings.offset(ratio, 2))
            x = sine(44100, 1.0, -6.0)
            y = teacher.run(s, x)
            reductions.append(rms_db(y[-4410:]) - rms_db(x[-4410:]) - s.gain_db)
        self.assertGreater(reductions[0], -1.5, "ratio 0 only colours")
        self.assertTrue(all(a > b + 3 for a, b in zip(reductions, reductions[1:])), reductions)

    def test_gain_follows_peaks_not_power(self):
        # the report's square-wave figure relies on this: a square wave has
        # 3 dB more power than a sine of the same peak, but the same gain
        s = settings.info(settings.offset(4, 2))
        x = sine(44100, 1.0, -30.0)
        _, sine_gain = teacher.run(s, x, want_gain=True)
        _, square_gain = teacher.run(s, np.sign(x) * np.max(np.abs(x)), want_gain=True)
        self.assertLess(np.mean(sine_gain[-4410:]), -6.0)
        self.assertAlmostEqual(np.mean(square_gain[-4410:]), np.mean(sine_gain[-4410:]), delta=0.5)

    def recovery_s(self, s, burst_s):
        rate = 44100
        x = sine(rate, 0.5 + burst_s + 4.0, -60.0)
        a, b = int(0.5 * rate), int((0.5 + burst_s) * rate)
        x[a:b] *= 10 ** 2.5
        _, gr = teacher.run(s, x, want_gain=True)
        dip = gr[b]
        self.assertLess(dip, -3.0)
        return (np.nonzero(gr[b:] >= 0.1 * dip)[0][0]) / rate

    def test_release_slows_with_decay(self):
        times = [self.recovery_s(settings.info(settings.offset(3, d)), 1.0) for d in range(5)]
        self.assertTrue(all(b > 1.5 * a for a, b in zip(times, times[1:])), times)
        self.assertGreater(times[0], 0.02)
        self.assertLess(times[4], 3.0)

    def test_last_decay_is_program_dependent(self):
        s = settings.info(settings.offset(2, 5))
        short, long_ = self.recovery_s(s, 0.05), self.recovery_s(s, 2.0)
        self.assertGreater(long_, 3 * short)


class ModelFiles(unittest.TestCase):
    def trained_like(self, seed):
        import torch
        net = model_mod.Net()
        model_mod.initialise(net, 44100, 2.0, seed)
        g = torch.Generator().manual_seed(seed)
        with torch.no_grad():
            for p in net.parameters():
                p.add_(torch.randn(p.shape, generator=g) * 0.1)
        return net

    def test_written_file_parses_back_to_the_exact_weights(self):
        net = self.trained_like(5)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.json")
            model_mod.write_model_file(path, net)
            with open(path) as f:
                text = f.read()
            back = model_mod.read_model_file(path)
        self.assertEqual(text.count("\n"), 0)
        self.assertTrue(text.startswith('{"model_data":{"model":"SimpleRNN","input_size":1,'))
        self.assertLess(text.index('"model_data"'), text.index('"state_dict"'))
        doc = json.loads(text)
        shapes = {k: np.asarray(v).shape for k, v in doc["state_dict"].items()}
        self.assertEqual(shapes, {"rec.weight_ih_l0": (160, 1), "rec.weight_hh_l0": (160, 40),
                                  "rec.bias_ih_l0": (160,), "rec.bias_hh_l0": (160,),
                                  "lin.weight": (1, 40), "lin.bias": (1,)})
        for k, v in net.state_dict().items():
            np.testing.assert_array_equal(back.state_dict()[k].numpy(), v.numpy(), err_msg=k)

    def test_non_finite_weights_are_refused(self):
        import torch
        net = self.trained_like(6)
        with torch.no_grad():
            net.lin.bias[0] = float("nan")
        with self.assertRaises(ValueError):
            model_mod.to_json_text(net.state_dict())

    def test_silence_trim_removes_the_offset_and_touches_nothing_else(self):
        import torch
        net = self.trained_like(8)
        with torch.no_grad():
            net.lin.bias += 0.01
        before = {k: v.clone() for k, v in net.state_dict().items()}
        rate = 8000
        removed = model_mod.trim_silence_offset(net, rate)
        self.assertGreater(abs(removed), 0.009)
        tail = model_mod.run_kernel(net, np.zeros((1, 2 * rate), np.float32))[0, int(0.05 * rate):]
        self.assertLess(abs(float(np.mean(tail))), 1e-6)
        for k, v in net.state_dict().items():
            if k != "lin.bias":
                torch.testing.assert_close(v, before[k], rtol=0, atol=0, msg=k)
        self.assertAlmostEqual(float(before["lin.bias"] - net.lin.bias), removed, places=6)

    def test_networks_that_amplify_rounding_are_recognised(self):
        # float32 alone moves this trained network by 1.9e-6, yet the
        # plug-in's runtime differed from PyTorch on it by 1.02e-5
        x = export_reference.reference_input()
        here = os.path.dirname(os.path.abspath(__file__))
        sensitive = model_mod.read_model_file(os.path.join(here, "data", "rounding_sensitive_model.json"))
        self.assertGreater(model_mod.precision_loss(sensitive, x), model_mod.PRECISION_LIMIT)
        shipped = os.path.join(settings.models_dir(), settings.info(51).file_name)
        self.assertLess(model_mod.precision_loss(model_mod.read_model_file(shipped), x), model_mod.PRECISION_LIMIT)

    def test_a_cell_on_the_edge_of_instability_is_steadied_by_its_own_feedback_alone(self):
        x = export_reference.reference_input()
        here = os.path.dirname(os.path.abspath(__file__))
        sensitive = model_mod.read_model_file(os.path.join(here, "data", "rounding_sensitive_model.json"))
        fixed = model_mod.steadied(sensitive, x)
        self.assertLessEqual(model_mod.precision_loss(fixed, x), model_mod.PRECISION_LIMIT)
        h = settings.HIDDEN
        unit = model_mod.rounding_sensitive_units(sensitive, x)[0][1]
        before, after = sensitive.state_dict(), fixed.state_dict()
        for key in before:
            changed = torch.nonzero(before[key] != after[key]).tolist()
            if key == "rec.weight_hh_l0":
                self.assertEqual(sorted(changed), [[gate * h + unit, unit] for gate in range(4)])
                ratio = after[key][[gate * h + unit for gate in range(4)], unit] / before[key][
                    [gate * h + unit for gate in range(4)], unit]
                self.assertLessEqual(float((ratio - 1).abs().max()), 0.1 + 1e-6)
            else:
                self.assertEqual(changed, [], key)

    def test_c_kernel_matches_pytorch(self):
        net = self.trained_like(7)
        x = (np.random.default_rng(2).standard_normal(6000) * np.geomspace(1e-4, 1, 6000)).astype(np.float32)
        np.testing.assert_allclose(ckernels.lstm_run(model_mod.kernel_weights(net), x),
                                   model_mod.run_torch(net, x), atol=1e-5)

    def test_stream_kernel_matches_pytorch_on_every_row(self):
        # eleven rows: one full block of lanes and a partial one
        net = self.trained_like(8)
        rng = np.random.default_rng(3)
        xs = (rng.standard_normal((11, 3000)) * np.geomspace(1e-4, 1, 11)[:, None]).astype(np.float32)
        xs[4, 1000:2000] = np.sign(np.sin(np.arange(1000) * 0.05))
        np.testing.assert_allclose(model_mod.run_kernel(net, xs), model_mod.run_batch(net, xs), atol=1e-5)

    def test_c_kernel_stays_bounded_when_every_unit_saturates(self):
        import torch
        net = self.trained_like(9)
        with torch.no_grad():
            for p in net.parameters():
                p.mul_(8.0)
        x = np.sign(np.sin(np.arange(6000) * 0.01)).astype(np.float32)
        w = model_mod.kernel_weights(net)
        y = ckernels.lstm_run(w, x)
        self.assertTrue(np.all(np.isfinite(y)))
        self.assertLessEqual(np.max(np.abs(y - x)), np.sum(np.abs(w["wlin"])) + abs(w["blin"]) + 1e-4)

    def test_chunk_trainer_matches_pytorch_autograd(self):
        import torch
        net = self.trained_like(11)
        rng = np.random.default_rng(0)
        b, t = 3, 60
        x = (rng.standard_normal((b, t)) * 0.3).astype(np.float32)
        h0 = (rng.standard_normal((b, 40)) * 0.1).astype(np.float32)
        c0 = (rng.standard_normal((b, 40)) * 0.1).astype(np.float32)
        dy = rng.standard_normal((b, t)).astype(np.float32)
        sd = {k: v.detach().numpy() for k, v in net.state_dict().items()}
        params = {"wih": np.ascontiguousarray(sd["rec.weight_ih_l0"][:, 0]),
                  "whh": np.ascontiguousarray(sd["rec.weight_hh_l0"]),
                  "bias": sd["rec.bias_ih_l0"] + sd["rec.bias_hh_l0"],
                  "wlin": np.ascontiguousarray(sd["lin.weight"][0]), "blin": sd["lin.bias"].copy()}
        trainer = ckernels.ChunkTrainer(b, t)
        h, c = h0.copy(), c0.copy()
        y = trainer.forward(params, x, h, c)
        g = trainer.backward(dy)
        yt, (hn, cn) = net(torch.from_numpy(x).unsqueeze(-1),
                           (torch.from_numpy(h0)[None], torch.from_numpy(c0)[None]))
        (yt.squeeze(-1) * torch.from_numpy(dy)).sum().backward()
        np.testing.assert_allclose(y, yt.detach().squeeze(-1).numpy(), atol=1e-5)
        np.testing.assert_allclose(h, hn[0].detach().numpy(), atol=1e-5)
        np.testing.assert_allclose(c, cn[0].detach().numpy(), atol=1e-5)
        expected = {"wih": net.rec.weight_ih_l0.grad[:, 0], "whh": net.rec.weight_hh_l0.grad,
                    "bias": net.rec.bias_ih_l0.grad, "wlin": net.lin.weight.grad[0],
                    "blin": net.lin.bias.grad}
        for k, v in expected.items():
            np.testing.assert_allclose(g[k], v.numpy(), atol=2e-5, rtol=1e-4, err_msg=k)

    def test_chunked_batch_run_equals_one_stream(self):
        net = self.trained_like(8)
        xs = (np.random.default_rng(4).standard_normal((2, 3000)) * 0.2).astype(np.float32)
        whole = model_mod.run_batch(net, xs, chunk=100000)
        np.testing.assert_allclose(model_mod.run_batch(net, xs, chunk=700), whole, atol=1e-6)
        np.testing.assert_allclose(model_mod.run_torch(net, xs[1]), whole[1], atol=1e-6)

    def test_chrono_units_get_long_memories(self):
        net = model_mod.Net()
        model_mod.initialise(net, 44100, 2.0, seed=1)
        b = net.rec.bias_ih_l0.detach().numpy() + net.rec.bias_hh_l0.detach().numpy()
        forget, inp = b[40:80], b[:40]
        chrono = forget != 2.0
        self.assertEqual(int(chrono.sum()), 20)
        t = np.exp(forget[chrono]) + 1
        self.assertTrue(np.all((t >= 63) & (t <= 88200 * 1.01)), t)
        np.testing.assert_allclose(inp[chrono], -forget[chrono])

    def test_initialisation_depends_on_the_seed_alone(self):
        def fresh(seed):
            torch.seed()  # whatever the layers drew when they were built
            net = model_mod.Net()
            model_mod.initialise(net, 48000, 2.0, seed=seed, level_units=4)
            return net.state_dict()
        a, b, c = fresh(4), fresh(4), fresh(5)
        for k in a:
            self.assertTrue(torch.equal(a[k], b[k]), k)
        self.assertFalse(torch.equal(a["rec.weight_hh_l0"], c["rec.weight_hh_l0"]))


class Evaluation(unittest.TestCase):
    def test_goals_met_reads_the_evaluation(self):
        import evaluate
        r = {"esr": 0.008, "static_err_db": 1.5, "release_rel_err": 0.1, "stress_finite": True}
        self.assertEqual(evaluate.goals_met(r), {"esr", "release"})
        self.assertFalse(evaluate.meets_every_goal(r))
        r.update(static_err_db=0.9, release_rel_err=None)
        self.assertTrue(evaluate.meets_every_goal(r), "no measurable release")
        r["stress_finite"] = False
        self.assertFalse(evaluate.meets_every_goal(r))

    def test_release_time_recovers_from_the_trough_after_the_swell(self):
        import evaluate
        fs, end, frames = 0.005, 200, 1000

        def curve(swell, trough_db, tau_s):
            """Gain 0 dB up to a burst that ends at frame end, +3 dB for swell
            frames after it, then a dip of trough_db recovering with tau_s."""
            g = np.zeros(frames)
            k = np.arange(frames - end - 1)
            g[end + 1:] = np.where(k < swell, 3.0, trough_db * np.exp(-(k - swell) * fs / tau_s))
            return g

        for swell, trough_db, tau_s in [(2, -20.0, 0.2), (18, -20.0, 0.2), (50, -12.0, 1.0)]:
            with self.subTest(swell_ms=swell * 5):
                got, dip = evaluate.release_time(curve(swell, trough_db, tau_s), end, fs)
                self.assertAlmostEqual(dip, trough_db, places=6)
                # the recovery to 10 % of the dip, counted from the burst's end
                self.assertAlmostEqual(got, swell * fs + tau_s * math.log(10), delta=fs)
        self.assertEqual(evaluate.release_time(curve(2, -0.3, 0.2), end, fs)[0], 0.0, "no gain reduction")
        sinking = np.zeros(frames)
        sinking[end + 1:] = -np.linspace(10, 20, frames - end - 1)
        self.assertEqual(evaluate.release_time(sinking, end, fs)[0], float("inf"))

    def test_provenance_keeps_only_records_of_the_files_present(self):
        import evaluate
        earlier = {"a": {"plan": "refine", "run": "r/a", "sha256": "1"},
                   "b": {"plan": "levels", "run": "l/b", "sha256": "2"},
                   "c": {"recipe_version": 2, "seed": 0, "sha256": "3"}}
        got = evaluate.provenance(earlier, {"a": "1", "b": "9", "c": "3", "d": "4"})
        self.assertEqual(got, {"a": earlier["a"], "c": earlier["c"]},
                         "a file changed by no recorded run has no known origin")
        self.assertEqual([evaluate.trained_by(got[k]) for k in ("a", "c")], ["refine", "recipe 2"])

    def test_a_partial_evaluation_keeps_only_results_of_unchanged_files(self):
        import evaluate
        results = [{"model": 0, "name": "a", "release_rel_err": float("inf"), "esr": 0.01, "sha256": "1"},
                   {"model": 1, "name": "b", "esr": 0.02, "sha256": "2"},
                   {"model": 2, "name": "c", "esr": 0.03}]
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(evaluate.unchanged_results(out, {"a": "1"}), {}, "no report yet")
            with open(os.path.join(out, "results.json"), "w") as f:
                json.dump([evaluate.stored(r) for r in results], f)
            # the origin records say nothing of what the report evaluated
            with open(os.path.join(out, "provenance.json"), "w") as f:
                json.dump({"b": {"sha256": "5"}, "c": {"sha256": "3"}}, f)
            kept = evaluate.unchanged_results(out, {"a": "1", "b": "5", "c": "3"})
        self.assertEqual(list(kept), [0], "b's file changed; c's was never recorded")
        self.assertEqual(kept[0]["release_rel_err"], float("inf"))

    def test_stored_results_keep_a_release_that_never_recovers(self):
        import evaluate
        r = {"release_rel_err": float("inf"), "release_model_s": None, "esr": 0.0123456,
             "static_model_db": [-1.23456, float("nan")]}
        back = json.loads(json.dumps(evaluate.stored(r)))
        self.assertEqual(float(back["release_rel_err"]), float("inf"))
        self.assertIsNone(back["release_model_s"])
        self.assertEqual(back["esr"], 0.01235)
        self.assertEqual(back["static_model_db"][0], -1.235)
        self.assertTrue(math.isnan(float(back["static_model_db"][1])))


class ReferenceOutputs(unittest.TestCase):
    def test_round_trip_and_truncation(self):
        x = export_reference.reference_input(512)
        outs = np.stack([x * 2, x * 3]).astype(np.float32)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ref.bin")
            export_reference.write(path, x, outs)
            x2, o2 = export_reference.read(path)
            np.testing.assert_array_equal(x2, x)
            np.testing.assert_array_equal(o2, outs)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data[:-4])
            with self.assertRaises(ValueError):
                export_reference.read(path)

    def test_committed_reference_matches_the_shipped_files(self):
        path = os.path.join(settings.repo_dir(), "tests", "data", "shipped_model_outputs.bin")
        files = [os.path.join(settings.models_dir(), s.file_name) for s in settings.all_models()]
        if not os.path.exists(path) or not all(os.path.exists(f) for f in files):
            self.skipTest("no shipped set")
        x, outs = export_reference.read(path)
        np.testing.assert_array_equal(x, export_reference.reference_input())
        self.assertEqual(outs.shape, (75, export_reference.SAMPLES))
        # A stale reference file would send the C++ runtime check hunting for a
        # fault it does not have; it differs by far more than the 1e-5 that check
        # allows. PyTorch itself moves by up to about 1e-6 on a sensitive model
        # when another processor picks other BLAS kernels, so the bound is the
        # runtime check's own.
        for i in (0, 37, 74):
            with self.subTest(model=i):
                np.testing.assert_allclose(export_reference.compute([files[i]], x)[0], outs[i], atol=1e-5)

    def test_input_spans_quiet_to_full_scale(self):
        x = export_reference.reference_input()
        self.assertLess(np.max(np.abs(x[:200])), 0.002)
        self.assertGreater(np.max(np.abs(x)), 0.85)
        self.assertTrue(np.all(np.isfinite(x)))


class Material(unittest.TestCase):
    def test_sequences_are_reproducible_and_splits_differ(self):
        a = material.sequence("train", 3, 44100)
        np.testing.assert_array_equal(a, material.sequence("train", 3, 44100))
        self.assertFalse(np.array_equal(a, material.sequence("heldout", 3, 44100)))
        self.assertEqual(len(a), int(material.SEQ_SECONDS * 44100))

    def test_release_scenes_hold_a_quiet_bed_after_the_burst(self):
        rate = 48000
        for i in (0, 2, 4, 6):
            with self.subTest(sequence=i):
                x = material.sequence("train", i, rate)
                tail = x[-int(2.4 * rate):]
                self.assertLess(np.max(np.abs(tail)), 10 ** (-40 / 20))
                self.assertGreater(np.max(np.abs(x)), 10 ** (-31 / 20) * 0.5)

    def test_rising_scenes_only_step_up_and_half_are_of_one_sine(self):
        rate = 48000
        sines = 0
        for i in range(8):
            with self.subTest(sequence=i):
                x = material.scene_sequence("train", i, "rising", rate, 4.0).astype(np.float64)
                blocks = x[:len(x) // 4800 * 4800].reshape(-1, 4800)
                rms = np.sqrt(np.mean(blocks ** 2, axis=1))
                frames = 20 * np.log10(rms + 1e-12)
                # 100 ms frames of a steady source: no frame more than 1 dB below the one before
                self.assertGreater(np.min(np.diff(frames)), -1.0)
                self.assertGreater(frames[-1] - frames[0], 10.0)
                crossings = np.nonzero(np.diff(np.signbit(x[rate // 2:])))[0]
                period = 2 * np.diff(crossings)
                crest = np.max(np.abs(blocks), axis=1) / (rms + 1e-15)
                if np.ptp(period) < 3 and abs(float(np.median(crest)) - math.sqrt(2)) < 0.03:
                    sines += 1
                    self.assertGreaterEqual(rate / np.mean(period), material.SINE_SCENE_HZ[0] * 0.99)
                    self.assertLessEqual(rate / np.mean(period), material.SINE_SCENE_HZ[1] * 1.01)
        self.assertTrue(2 <= sines <= 6, sines)

    def test_release_frames_follow_drops_of_level_for_the_window(self):
        import train
        rate = 44100
        rng = np.random.default_rng(5)
        x = rng.standard_normal(5 * rate) * 10 ** (-60 / 20)
        x[int(0.5 * rate):int(1.5 * rate)] = sine(rate, 1.0, -10)  # a burst
        x[int(3.5 * rate):] *= 10 ** (-6 / 20)  # a drop too small to release from
        marked = train.release_frames(x[None].astype(np.float32), rate)[0]
        on = np.nonzero(marked)[0] * train.FRAME / rate
        self.assertAlmostEqual(on[0], 1.5, delta=0.01)
        self.assertAlmostEqual(on[-1], 1.5 + train.RELEASE_WINDOW_S, delta=0.01)
        self.assertEqual(len(on), np.ptp(np.nonzero(marked)[0]) + 1)

    def test_emphasis_counts_only_the_marked_frames(self):
        import train
        rng = np.random.default_rng(3)
        t = torch.from_numpy((rng.standard_normal((2, 1024)) * 0.1).astype(np.float32))
        mask = torch.zeros((2, 1024 // train.FRAME))
        mask[:, 4:8] = 1.0
        y_in = t.clone()
        y_in[:, 4 * train.FRAME:8 * train.FRAME] *= 0.5
        y_out = t.clone()
        y_out[:, 10 * train.FRAME:14 * train.FRAME] *= 0.5
        for y, grows in ((y_in, True), (y_out, False)):
            plain = train.losses(torch, y, t)
            weighted = train.losses(torch, y, t, emphasis=2.0 * mask)
            self.assertEqual(float(plain[0]), float(weighted[0]))
            self.assertEqual(float(plain[2]), float(weighted[2]))
            if grows:
                # half the amplitude in 4 of 16 frames: 0.602 in log10 power
                self.assertAlmostEqual(float(weighted[1]), 3 * float(plain[1]), places=5)
            else:
                self.assertEqual(float(plain[1]), float(weighted[1]))

    def test_levels_stay_within_the_model_input_range(self):
        for i in range(1, 12, 2):
            x = material.sequence("heldout", i, 44100)
            self.assertLessEqual(np.max(np.abs(x)), 1.0)
            self.assertTrue(np.all(np.isfinite(x)))


def peak_db(x):
    return 20 * np.log10(np.max(np.abs(np.asarray(x, np.float64))) + 1e-12)


class RecipeScenes(unittest.TestCase):
    RATE = 44100
    SECONDS = 12.0

    def scenes_of(self, kind, count=6):
        return [material.scene_sequence("train", i, kind, self.RATE, self.SECONDS) for i in range(count)]

    def test_kinds_get_their_shares_interleaved(self):
        shares = {"latch": 0.25, "dc": 0.125, "speech": 0.625}
        kinds = material.scene_kinds(16, shares)
        self.assertEqual([kinds.count(k) for k in ("latch", "dc", "speech")], [4, 2, 10])
        # any leading half keeps about the mix
        self.assertEqual(kinds[:8].count("latch"), 2)
        self.assertEqual(len(material.scene_kinds(7, shares)), 7)

    def test_latch_scenes_hold_a_steady_bed_long_after_a_louder_burst(self):
        rate = self.RATE
        for i, x in enumerate(self.scenes_of("latch")):
            with self.subTest(sequence=i):
                bed = x[-int(material.LATCH_BED_AFTER_S * rate):]
                bed_db = peak_db(bed)
                self.assertGreaterEqual(bed_db, material.LATCH_BED_DB[0] - 0.1)
                self.assertLessEqual(bed_db, material.LATCH_BED_DB[1] + 0.1)
                rise = peak_db(x) - bed_db
                self.assertTrue(material.LATCH_RISE_DB[0] - 0.5 <= rise <= material.LATCH_RISE_DB[1] + 0.5
                                or peak_db(x) >= -0.6, rise)
                frames = np.sqrt(np.mean(bed[:len(bed) // 4410 * 4410].astype(np.float64).reshape(-1, 4410) ** 2,
                                         axis=1))
                self.assertLess(np.ptp(20 * np.log10(frames)), 0.5)

    def test_dc_is_held_for_the_whole_sequence(self):
        rate = self.RATE
        for i, x in enumerate(self.scenes_of("dc")):
            with self.subTest(sequence=i):
                half = len(x) // 2
                first, last = float(np.mean(x[:half])), float(np.mean(x[half:]))
                level = 20 * np.log10(abs(first))
                self.assertGreaterEqual(level, material.DC_DB[0] - 1)
                self.assertLessEqual(level, material.DC_DB[1] + 1)
                self.assertAlmostEqual(first, last, delta=0.2 * abs(first))

    def test_subsonic_scenes_carry_a_sine_below_the_audio_band(self):
        import scipy.signal as sps
        sos = sps.butter(4, 18.0 / (self.RATE / 2), output="sos")
        for i, x in enumerate(self.scenes_of("subsonic")):
            with self.subTest(sequence=i):
                low = sps.sosfiltfilt(sos, x.astype(np.float64))[self.RATE:-self.RATE]
                self.assertGreater(peak_db(low), material.SUBSONIC_DB[0] - 3)

    def test_full_band_scenes_reach_the_top_octave(self):
        for i, x in enumerate(self.scenes_of("fullband")):
            with self.subTest(sequence=i):
                power = np.abs(np.fft.rfft(x.astype(np.float64))) ** 2
                self.assertGreater(power[len(power) // 2:].sum() / power.sum(), 0.01)

    def test_every_scene_is_reproducible_bounded_and_differs_between_splits(self):
        for kind in material.SCENES:
            with self.subTest(kind=kind):
                a = material.scene_sequence("train", 1, kind, 48000, 3.0)
                np.testing.assert_array_equal(a, material.scene_sequence("train", 1, kind, 48000, 3.0))
                self.assertFalse(np.array_equal(a, material.scene_sequence("heldout", 1, kind, 48000, 3.0)))
                self.assertEqual(len(a), 3 * 48000)
                self.assertLessEqual(np.max(np.abs(a)), 1.0)


class SpectralTerm(unittest.TestCase):
    def test_weighs_harmonics_forty_db_down_nearly_as_much_as_twenty_db_down(self):
        # on a log-magnitude scale a harmonic 40 dB down weighs nearly as
        # much as one 20 dB down, where the ESR drops a hundredfold
        import train
        rate = 44100
        t = torch.from_numpy(sine(rate, 0.1, -52.0)[None].astype(np.float64))
        third = torch.from_numpy(sine(rate, 0.1, -52.0, freq=3000.0)[None].astype(np.float64))
        esr, spectral = {}, {}
        for share in (0.1, 0.01):
            esr[share] = float(train.losses(torch, t + share * third, t)[0])
            spectral[share] = float(train.spectral_distance(torch, t + share * third, t))
        self.assertGreater(esr[0.1] / esr[0.01], 90)
        self.assertLess(spectral[0.1] / spectral[0.01], 5)
        self.assertEqual(float(train.spectral_distance(torch, t, t)), 0.0)

    def test_passes_a_gradient_to_the_output(self):
        import train
        y = (1e-3 * torch.randn(2, 512, dtype=torch.float64, generator=torch.Generator().manual_seed(0))).requires_grad_()
        t = torch.from_numpy(np.stack([sine(44100, 512 / 44100, -30.0)] * 2).astype(np.float64))
        train.spectral_distance(torch, y, t).backward()
        self.assertGreater(float(y.grad.abs().sum()), 0.0)


class ListenerChecks(unittest.TestCase):
    def test_thd_of_a_known_harmonic(self):
        import evaluate
        rate = 48000
        for share in (0.0, 0.01, 0.1):
            with self.subTest(share=share):
                x = sine(rate, 2.0, -10.0) + share * sine(rate, 2.0, -10.0, freq=3000.0)
                self.assertAlmostEqual(evaluate.thd_percent(x, rate, 1000.0), 100 * share, delta=0.002)

    def test_recovery_counts_until_the_gain_stays_within_a_db(self):
        import evaluate
        teacher_gain = np.zeros(100)
        cases = {"at once": (np.zeros(100), 0.0), "after 30 frames": (np.r_[np.full(50, -5.0), np.zeros(50)], 0.3),
                 "never": (np.full(100, -3.0), float("inf")),
                 "back, then down again": (np.r_[np.zeros(60), np.full(40, -2.0)], float("inf"))}
        for name, (gain, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(evaluate.recovery_s(gain, teacher_gain, 20, 0.01), expected)


class Training(unittest.TestCase):
    def test_a_network_float32_cannot_reproduce_never_becomes_the_best(self):
        import recipe
        import train
        here = os.path.dirname(os.path.abspath(__file__))
        tiny = {"material": {"seconds": 1.0, "train": 2, "heldout": 1, "shares": {"latch": 1.0}}}
        x = recipe.build_material(settings.info(1).rate, tiny)
        cases = {"rounding-sensitive": (os.path.join(here, "data", "rounding_sensitive_model.json"), False),
                 "shipped": (os.path.join(settings.models_dir(), settings.info(51).file_name), True)}
        for name, (start, kept) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as run_dir:
                # a learning rate of nothing: the start is all there is to keep
                args = train.parse_args(["--model", "1", "--run-dir", run_dir, "--minutes", "0.01", "--lr0", "1e-30",
                                         "--lr1", "1e-30", "--batch", "2", "--start", start])
                self.assertEqual(train.run(args, x), 0)
                with open(os.path.join(run_dir, "status.json")) as f:
                    self.assertEqual(json.load(f)["best_val"] is not None, kept)


    def test_the_input_weights_learn_faster_by_their_scale_alone(self):
        import recipe
        import train
        tiny = {"material": {"seconds": 1.0, "train": 2, "heldout": 1, "shares": {"latch": 1.0}}}
        x = recipe.build_material(settings.info(1).rate, tiny)
        start = os.path.join(settings.models_dir(), settings.info(1).file_name)
        before = model_mod.read_model_file(start).state_dict()
        lr = 1e-4
        # Adam moves a weight by at most about (1 - beta1) / sqrt(1 - beta2)
        # = 3.2 learning rates a step
        bound = 3.2
        for scale in (1.0, 30.0):
            with self.subTest(scale=scale), tempfile.TemporaryDirectory() as run_dir:
                args = train.parse_args(["--model", "1", "--run-dir", run_dir, "--minutes", "0.03", "--lr0", str(lr),
                                         "--lr1", str(lr), "--batch", "2", "--start", start,
                                         "--input-lr-scale", str(scale)])
                self.assertEqual(train.run(args, x), 0)
                ck = torch.load(os.path.join(run_dir, "checkpoint.pt"))
                steps, after = ck["meta"]["step"], ck["net"]
                moved = {k: float((after[k] - before[k]).abs().max()) / (steps * lr) for k in before}
                self.assertGreater(steps, 0)
                for k, v in moved.items():
                    if k == "rec.weight_ih_l0" and scale > bound:
                        self.assertGreater(v, bound, k)
                    elif k != "lin.bias":  # the silence trim moves the output bias
                        self.assertLessEqual(v, bound * scale if k == "rec.weight_ih_l0" else bound, k)


class Shipping(unittest.TestCase):
    @staticmethod
    def results(table):
        return {"goals": {str(i): {"esr": a, "dc": b, "release": None} for i, (a, b) in table.items()}}

    def test_only_files_that_meet_more_goals_replace_the_shipped_ones(self):
        import ship
        shipped = self.results({0: (True, False), 1: (True, False), 2: (True, True), 3: (False, False)})
        candidate = self.results({0: (True, True), 1: (False, True), 2: (True, False)})
        self.assertEqual(ship.choose(shipped, candidate, [0, 1, 2, 3]), [0])

    def test_shipping_copies_the_file_and_its_provenance(self):
        import ship
        info = settings.info(26)
        with tempfile.TemporaryDirectory() as d:
            cand, models = os.path.join(d, "cand"), os.path.join(d, "models")
            os.makedirs(os.path.join(cand, "models"))
            os.makedirs(models)
            with open(os.path.join(cand, "models", info.file_name), "w") as f:
                f.write("new")
            with open(os.path.join(cand, "provenance.json"), "w") as f:
                json.dump({info.file_name: {"seed": 7}}, f)
            prov = os.path.join(d, "provenance.json")
            with open(prov, "w") as f:
                json.dump({info.name: {"plan": "old"}, "model_00_44k_r0": {"plan": "old"}}, f)
            ship.ship([26], cand, models, prov)
            with open(os.path.join(models, info.file_name)) as f:
                self.assertEqual(f.read(), "new")
            with open(prov) as f:
                self.assertEqual(json.load(f), {info.name: {"seed": 7, "sha256": hashlib.sha256(b"new").hexdigest()},
                                                "model_00_44k_r0": {"plan": "old"}})


class RecipeRule(unittest.TestCase):
    def test_every_model_descends_from_a_fresh_start_through_lighter_or_slower_neighbours(self):
        import recipe
        for index in range(settings.MODEL_COUNT):
            info, p = settings.info(index), recipe.parent(index)
            with self.subTest(info.name):
                if p is None:
                    self.assertTrue(index < settings.MODELS_PER_GROUP and info.ratio <= 1)
                    continue
                pi = settings.info(p)
                if pi.rate == info.rate:
                    self.assertEqual((pi.ratio, pi.decay), (info.ratio - 1, info.decay))
                else:
                    self.assertEqual((pi.ratio, pi.decay, p // settings.MODELS_PER_GROUP),
                                     (info.ratio, info.decay, index // settings.MODELS_PER_GROUP - 1))

    def test_ancestors_come_first_and_only_once(self):
        import recipe
        order = recipe.with_ancestors([74, 24, 73])
        self.assertEqual(len(order), len(set(order)))
        for index in order:
            if recipe.parent(index) is not None:
                self.assertIn(recipe.parent(index), order[:order.index(index)])
        self.assertEqual(set(order), {74, 49, 24, 18, 12, 6, 73, 48, 23, 17, 11, 5})


class Recipe(unittest.TestCase):
    """A tiny recipe end to end: model 26 (48 kHz) starts from model 1
    (44.1 kHz, same setting), which the run adds; both seconds long."""

    TINY = {"version": 1, "seed": 3,
            "material": {"seconds": 1.0, "train": 4, "heldout": 2, "shares": {"latch": 0.5, "dc": 0.5}},
            "network": {"input_scale": 10.0, "level_units": 2, "level_range": [3.0, 300.0]},
            "training": {"scratch": {"minutes": [0.03, 0.03], "lr0": 0.01, "lr1": 0.001},
                         "ratio_step": {"minutes": 0.02, "lr0": 0.003, "lr1": 0.001},
                         "rate_step": {"minutes": [0.02, 0.02], "lr0": 0.002, "lr1": 0.001},
                         "input_lr_scale": 30.0, "batch": 2, "chunk": 512, "release_weight": 2.0,
                         "spectral_weight": 1.0},
            "evaluation": {"stress_seconds": 0.0}}
    MODELS = [0, 26]

    def check_outputs(self, out_dir, results):
        import recipe
        with open(os.path.join(out_dir, "provenance.json")) as f:
            provenance = json.load(f)
        self.assertEqual([r["model"] for r in results], self.MODELS)
        for index in self.MODELS:
            name = settings.info(index).file_name
            net = model_mod.read_model_file(os.path.join(out_dir, "models", name))
            self.assertTrue(all(torch.isfinite(p).all() for p in net.parameters()))
            p = provenance[name]
            self.assertEqual((p["recipe_version"], p["seed"], p["recipe_sha256"]),
                             (1, 3, recipe.digest(self.TINY)))
            self.assertEqual(set(p["material_sha256"]), {"train", "heldout"})
            self.assertGreater(p["steps"], 0)
        with open(os.path.join(out_dir, "report.json")) as f:
            self.assertEqual([r["name"] for r in json.load(f)],
                             [settings.info(i).name for i in self.MODELS])
        parent, child = settings.info(1).file_name, settings.info(26).file_name
        self.assertIsNone(provenance[parent]["start"])
        self.assertEqual(provenance[child]["start"],
                         {"model": parent, "file_sha256": provenance[parent]["file_sha256"]})

    def run_tiny(self, runner, judge=False):
        import acceptance
        import recipe
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out")
            try:
                _, results = recipe.run(self.MODELS, self.TINY, runner, out, work)
            finally:
                runner.close()
            self.check_outputs(out, results)
            if judge and os.access(acceptance.tool_path(), os.X_OK):
                judged = recipe.judge(self.MODELS, out, 2)
                with open(os.path.join(out, "acceptance", "results.json")) as f:
                    self.assertEqual(json.load(f), judged)
                self.assertEqual(judged["models_from_dir"], [settings.info(i).name for i in self.MODELS])

    def test_tiny_recipe_on_the_local_pool(self):
        import recipe
        self.run_tiny(recipe.LocalPool(2), judge=True)

    def test_tiny_recipe_on_a_local_dask_cluster(self):
        import distributed
        import recipe
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with mock.patch.dict(os.environ, {"PYTHONPATH": here}):
            cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
            try:
                runner = recipe.DaskCluster(cluster.scheduler_address)
                self.run_tiny(runner)
            finally:
                cluster.close()


if __name__ == "__main__":
    unittest.main()
