#!/usr/bin/python3
"""Writes speech models laid out as the public converter writes them, test
audio, and the reference's golden tensors.

  make_model.py fixtures OUT          every case the engine's tests compare (and, for
                                      quantised models, integer.json: the goldens of
                                      decoding steps with 8-bit activations)
  make_model.py scripted OUT.bin      a model that says a fixed phrase
      [--phrase TEXT] [--no-speech P] [--confidence P] [--prompt TEXT ...]
      [--n-vocab N] [--shape mini|tiny|base] [--json OUT.json]
  make_model.py random OUT.bin --shape mini|tiny|base [--n-vocab N] [--f16 | --ftype N]

No trained weights exist here: models are seeded random numbers over a
synthetic vocabulary (256 single bytes, merges learnt from a short English
text, fillers), so only agreement with the reference can be checked, not
quality.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

# One thread everywhere: the reference is small, and on a loaded machine
# spinning BLAS workers cost far more than they give.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whisper_ref as ref  # noqa: E402

TRAINING_TEXT = """
The interview started at nine in the morning. We talked about the team, the
product and the way they deploy models to production. I explained how I would
measure the quality of a language model, how to evaluate retrieval, and why
observability matters when the traffic grows. They asked about Kubernetes,
about caching, about the cost of serving large models on graphics cards, and
about security reviews. I said that I'd start with a small experiment, that
it's better to test early, and that we're going to learn more from real users
than from any benchmark. Then we discussed the salary, the location and the
start date. It was a good conversation, and they'll call me next week.
Numbers like 2024, 16, 300 and 4.5 appear too; so do words such as
technical, enterprise, parallelism, evaluation, transcription and speech.
Some answers were short - yes - and some were long - very long. They said
'thank you' and 'see you soon', and the recruiter wrote 'strong hire'.
Music played in the lobby ♪ la la ♪ and someone hummed ♪ along; the notes
were ♩ ♫ ♬ ♭ ♮ ♯ and again ♩ ♫ ♬ ♭ ♮ ♯.
"""

SHAPES = {
    "mini": dict(n_audio_state=64, n_audio_head=2, n_audio_layer=2,
                 n_text_state=64, n_text_head=2, n_text_layer=2),
    "tiny": dict(n_audio_state=384, n_audio_head=6, n_audio_layer=4,
                 n_text_state=384, n_text_head=6, n_text_layer=4),
    "base": dict(n_audio_state=512, n_audio_head=8, n_audio_layer=6,
                 n_text_state=512, n_text_head=8, n_text_layer=6),
    "small": dict(n_audio_state=768, n_audio_head=12, n_audio_layer=12,
                  n_text_state=768, n_text_head=12, n_text_layer=12),
}

# The cases the engine's tests compare: name, shape, storage (ftype),
# n_vocab, mels, tokens per window (0: the standard n_text_ctx / 2). One
# case decodes whole windows; the others stop earlier to keep the tests
# short (a tiny decoding step reads the whole 80 MB embedding).
CASES = [
    ("mini-en", "mini", 0, 51864, 80, 0),
    ("mini-en-f16", "mini", 1, 51864, 80, 96),
    ("mini-multi", "mini", 1, 51865, 80, 96),
    ("mini-v3", "mini", 0, 51866, 128, 96),
    ("tiny", "tiny", 1, 51864, 80, 48),
    # Quantised files (ftype 2 q4_0, 3 q4_1, 7 q8_0, 8 q5_0, 9 q5_1): the
    # reference runs on the values the blocks stand for.
    ("mini-q4_0", "mini", 2, 51864, 80, 96),
    ("mini-q4_1", "mini", 3, 51864, 80, 96),
    ("mini-q5_0", "mini", 8, 51864, 80, 96),
    ("mini-q8_0", "mini", 7, 51864, 80, 96),
    ("tiny-q5_1", "tiny", 9, 51864, 80, 48),
]

SPEECH_TEXT = ("Hello, this is a short technical interview. "
               "We will talk about language models and Kubernetes.")
LONG_SPEECH_TEXT = (
    "Good morning and thank you for joining us today. Could you please start by telling us about "
    "your experience with serving large language models in production? What did you measure, and "
    "how did you decide when a model was good enough for real users? Tell us about caching, about "
    "the cost of graphics cards, and about the evaluation of retrieval systems. How would you "
    "secure an internal assistant that reads private documents? Finally, what questions do you "
    "have for us about the team, the salary and the start date?")

TEST_PROMPT = "Technical interview about Kubernetes, CUDA and LoRA."

LOGIT_COLUMN_STRIDE = 31
STEP_LOGITS = 4


# ---------------------------------------------------------------- vocabulary

def byte_order():
    """Single bytes in the order the public byte-level vocabulary ranks them."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    return bs + [b for b in range(256) if b not in bs]


def synthetic_vocabulary(n_ordinary):
    vocab = [bytes([b]) for b in byte_order()]
    words = {}
    for piece in ref.pre_tokenize(TRAINING_TEXT):
        key = tuple(bytes([b]) for b in piece.encode())
        words[key] = words.get(key, 0) + 1
    known = set(vocab)
    while True:
        pairs = {}
        for word, count in words.items():
            for a, b in zip(word, word[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + count
        if not pairs:
            break
        # The most frequent pair; of equals, the shortest, then the smallest.
        (a, b), count = min(pairs.items(), key=lambda kv: (-kv[1], len(kv[0][0] + kv[0][1]), kv[0]))
        if count < 2:
            break
        merged = a + b
        if merged not in known:
            vocab.append(merged)
            known.add(merged)
        new_words = {}
        for word, c in words.items():
            out, i = [], 0
            while i < len(word):
                if i + 1 < len(word) and word[i] == a and word[i + 1] == b:
                    out.append(merged)
                    i += 2
                else:
                    out.append(word[i])
                    i += 1
            new_words[tuple(out)] = new_words.get(tuple(out), 0) + c
        words = new_words
    # Fillers up to the real vocabulary's size: no split of one into two
    # tokens exists, so byte-pair encoding never produces them.
    i = 0
    while len(vocab) < n_ordinary:
        vocab.append(bytes([0xF8, 0xF8, i >> 8, i & 0xFF]))
        i += 1
    return vocab


def ordinary_count(n_vocab):
    return ref.Specials(n_vocab).eot


# ---------------------------------------------------------------- models

def hparams(shape, n_vocab, n_mels, ftype):
    # A quantised file states the blocks' layout version in the thousands.
    if ftype in ref.BLOCK_TYPE_OF_FTYPE:
        ftype += ref.QUANT_VERSION * 1000
    hp = dict(n_vocab=n_vocab, n_audio_ctx=1500, n_text_ctx=448, n_mels=n_mels, ftype=ftype)
    hp.update(SHAPES[shape])
    return hp


def sinusoids(length, channels):
    inc = np.log(10000) / (channels // 2 - 1)
    inv = np.exp(-inc * np.arange(channels // 2))
    t = np.arange(length)[:, None] * inv[None, :]
    return np.concatenate([np.sin(t), np.cos(t)], axis=1).astype(np.float32)


def random_tensors(hp, seed, quiet):
    """Random weights of sensible scale. Tokens that are not ASCII text
    (fillers, lone high bytes) get small embeddings, so that random models
    mostly say readable tokens."""
    rng = np.random.default_rng(seed)
    out = []
    for name, shape in ref.parameter_shapes(hp):
        if name == "encoder.positional_embedding":
            data = sinusoids(*shape)
        elif name == "decoder.positional_embedding":
            data = rng.normal(0, 0.3, shape)
        elif name == "decoder.token_embedding.weight":
            data = rng.normal(0, 3.0 / np.sqrt(shape[1]), shape)
            data[quiet] *= 0.2
        elif name.endswith("ln.weight") or name.endswith("ln_post.weight"):
            data = 1.0 + rng.normal(0, 0.1, shape)
        elif name.endswith(".bias"):
            data = rng.normal(0, 0.1, shape)
        elif len(shape) == 3:
            data = rng.normal(0, 1.0 / np.sqrt(shape[1] * shape[2]), shape)
        else:
            data = rng.normal(0, 1.0 / np.sqrt(shape[1]), shape)
        out.append((name, data.astype(np.float32), ref.storage_type(hp["ftype"], name, shape)))
    return out


def write_random_model(path, shape, n_vocab, n_mels, ftype, seed):
    hp = hparams(shape, n_vocab, n_mels, ftype)
    vocab = synthetic_vocabulary(ordinary_count(n_vocab))
    quiet = [i for i, tok in enumerate(vocab) if not (tok.isascii() and tok.decode().isprintable())]
    ref.write_ggml(path, hp, ref.mel_filters(n_mels), vocab, random_tensors(hp, seed, quiet))


def write_scripted_model(path, phrase, no_speech, confidence, prompts, n_vocab, shape="mini", ftype=0):
    """A model (mini unless a shape is named) whose blocks are all zero, so that the audio cannot
    matter: at each position the residual stream is the token embedding plus
    a positional embedding 1e5 times larger, aimed along the direction of
    the token to emit there. The embeddings of the tokens used are
    orthogonal zero-mean vectors z_j (+1, -1 on a pair of their own); every
    other token's is zero, so its logit is exactly zero.

    For each prompt (the empty one included) the first window starts at a
    known position and the script is placed after it: the first timestamp,
    the phrase, a closing timestamp, end of text. The start-of-transcript
    position carries the no-speech token against the first timestamp in the
    proportion that gives the chosen no-speech probability. Phrase tokens
    win with about `confidence` (at least 0.1, so that timestamps never take
    over); the timestamps and end of text with about 0.99.

    `ftype` stores the (zero) matrices as a file of that storage does, so a
    decoding step costs what it costs there; the token embedding stays f16
    whatever the storage (blocks would blur its exact zeros)."""
    hp = hparams(shape, n_vocab, 80, ftype)
    s = ref.Specials(n_vocab)
    vocab = synthetic_vocabulary(ordinary_count(n_vocab))
    tok = ref.Tokenizer(vocab, s)
    words = tok.encode(" " + ref.strip(phrase))
    end_stamp = s.timestamp_begin + min(1500, 50 * max(1, len(words)))
    script = [s.timestamp_begin] + words + [end_stamp, s.eot]
    used = sorted(set(script + [s.no_speech]))
    d = hp["n_text_state"]
    spare = d // 2 - 1
    if len(used) > spare:
        raise SystemExit("phrase too long for the scripted model")
    pair = {t: i for i, t in enumerate(used)}

    def z(t):
        v = np.zeros(d)
        v[2 * pair[t]], v[2 * pair[t] + 1] = 1.0, -1.0
        return v

    def logit_for(p, competitors):
        return float(np.log(p / (1.0 - p) * competitors))

    owner = {}

    def place(p, logits):
        if owner.get(p, logits) != logits:
            raise SystemExit(f"prompts overlap at position {p}")
        owner[p] = logits

    n_text = ordinary_count(n_vocab)
    sure = 0.99
    for prompt in prompts:
        prompt_tokens = tok.encode(" " + ref.strip(prompt)) if prompt else []
        stub = type("Stub", (), {"specials": s, "hp": hp})
        initial = ref.initial_tokens(stub, prompt_tokens)
        sot_at = initial.index(s.sot)
        first = len(initial) - 1
        ts_logit = logit_for(sure, 50)
        if sot_at == first:
            ns_logit = float(np.log(no_speech * (np.exp(ts_logit) + n_vocab - 2) / (1.0 - no_speech)))
            place(sot_at, {s.no_speech: ns_logit, s.timestamp_begin: ts_logit})
        else:
            place(sot_at, {s.no_speech: logit_for(no_speech, n_vocab - 1)})
            place(first, {s.timestamp_begin: ts_logit})
        for k, target in enumerate(script[1:]):
            if target in (end_stamp, s.eot):
                logit = logit_for(sure, 1500)
            else:
                logit = logit_for(confidence, n_text + 1500)
            place(first + 1 + k, {target: logit})

    # LayerNorm of a zero-mean row v of length 1 gives v * sqrt(d) * gain, so
    # logit_j = gain * sqrt(d) * 2 c_j for v = sum c_j z_j + a spare pair
    # that fills the length up to 1.
    gain = 4.0
    pos = np.zeros((hp["n_text_ctx"], d))
    for p, logits in owner.items():
        v = np.zeros(d)
        for t, logit in logits.items():
            v += logit / (2.0 * gain * np.sqrt(d)) * z(t)
        left = 1.0 - float(v @ v)
        if left <= 0:
            raise SystemExit("logits too large for the scripted model")
        a = np.sqrt(left / 2.0)
        v[2 * spare], v[2 * spare + 1] = a, -a
        pos[p] = v * 1e5
    tensors = []
    for name, shape in ref.parameter_shapes(hp):
        data = np.zeros(shape, dtype=np.float32)
        if name == "decoder.positional_embedding":
            data = pos.astype(np.float32)
        elif name == "decoder.token_embedding.weight":
            for t in used:
                data[t] = z(t)
        elif name == "decoder.ln.weight":
            data[:] = gain
        storage = ref.storage_type(ftype, name, shape)
        if name == "decoder.token_embedding.weight" and storage > 1:
            storage = 1
        tensors.append((name, data, storage))
    ref.write_ggml(path, hp, ref.mel_filters(80), vocab, tensors)
    return {"phrase_tokens": words, "text": tok.decode(words),
            "end": (end_stamp - s.timestamp_begin) * 0.02}


# ---------------------------------------------------------------- audio

def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == ref.SAMPLE_RATE
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.astype(np.float32) / 32768.0


def speak(text, tmp, name):
    raw = os.path.join(tmp, name + "-espeak.wav")
    out = os.path.join(tmp, name + ".wav")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", raw, text], check=True)
    subprocess.run(["sox", raw, "-r", str(ref.SAMPLE_RATE), "-c", "1", "-b", "16", out], check=True)
    return read_wav(out)


def test_audio(tmp):
    sr = ref.SAMPLE_RATE
    t = np.arange(5 * sr) / sr
    long_speech = speak(LONG_SPEECH_TEXT, tmp, "long")
    want = 37 * sr
    if len(long_speech) < want:
        long_speech = np.concatenate([long_speech, np.zeros(want - len(long_speech), np.float32)])
    return {
        "silence": np.zeros(5 * sr, np.float32),
        "tone": (0.5 * np.sin(2 * np.pi * 440 * t)).astype(np.float32),
        "speech": speak(SPEECH_TEXT, tmp, "speech"),
        "speech37": long_speech[:want],
    }


# ---------------------------------------------------------------- goldens

TOKENIZER_CASES = [
    "Technical interview about Kubernetes, CUDA and LoRA.",
    " hello world",
    "I'd say it's what we're doing, they'll see, you've I'm",
    "IT'S DON'T 's 'S",
    "2024 numbers 3.14 and 1000000",
    "spaces   between  words   ",
    "tabs\tand\nnew lines\n\n",
    "   leading",
    "Café naïve résumé — “quotes” ♪ 日本語",
    "ß ﬁ Ω ١٢٣",
    "?!... --- (( [[ <<",
    "",
]


def tokenizer_vectors(out_dir):
    s = ref.Specials(51864)
    tok = ref.Tokenizer(synthetic_vocabulary(ordinary_count(51864)), s)
    cases = [{"text": text, "ids": tok.encode(text)} for text in TOKENIZER_CASES]
    # Decoding: ids whose bytes split a character, or lone continuation
    # bytes, become U+FFFD as a replacing UTF-8 decoder makes them.
    ranks = tok.ranks
    decode_cases = []
    for ids in ([ranks[b"\xc3"]], [ranks[b"\xc3"], ranks[b"\xa9"]], [ranks[b"\xa9"], ranks[b"a"]],
                [ranks[b"\xe6"], ranks[b"\x97"], ranks[b"a"]], [ranks[b"\xf0"], ranks[b"\x9f"]],
                [ranks[b"a"], ranks[b"\xff"], ranks[b"b"]], [ranks[b"\xed"], ranks[b"\xa0"], ranks[b"\x80"]],
                [len(tok.vocab) - 1], tok.encode("ok ♪") + [s.eot, s.timestamp_begin]):
        decode_cases.append({"ids": ids, "text": tok.decode(ids)})
    doc = {
        "encode": cases,
        "decode": decode_cases,
        "non_speech": tok.non_speech_tokens(),
    }
    with open(os.path.join(out_dir, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)


def save(path, tensor):
    np.ascontiguousarray(tensor.detach().numpy().astype("<f4")).tofile(path)


def sources_digest():
    h = hashlib.sha256()
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("make_model.py", "whisper_ref.py"):
        with open(os.path.join(here, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def fixtures(out_dir):
    """Skips the work when the files there were made by these sources."""
    stamp = os.path.join(out_dir, "stamp")
    digest = sources_digest()
    if os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == digest:
                return
        os.remove(stamp)
    os.makedirs(out_dir, exist_ok=True)
    tokenizer_vectors(out_dir)
    with tempfile.TemporaryDirectory() as tmp:
        audio = test_audio(tmp)
    audio_dir = os.path.join(out_dir, "audio")
    os.makedirs(audio_dir, exist_ok=True)
    for name, samples in audio.items():
        samples.astype("<f4").tofile(os.path.join(audio_dir, name + ".f32"))
    for seed, (case, shape, ftype, n_vocab, n_mels, max_tokens) in enumerate(CASES):
        case_dir = os.path.join(out_dir, case)
        os.makedirs(case_dir, exist_ok=True)
        model_path = os.path.join(case_dir, "model.bin")
        write_random_model(model_path, shape, n_vocab, n_mels, ftype, 1000 + seed)
        model = ref.Model(model_path)
        s = model.specials
        columns = list(range(0, s.eot, LOGIT_COLUMN_STRIDE)) + list(range(s.eot, n_vocab))
        index = {"columns": columns, "prompt": TEST_PROMPT, "max_tokens": max_tokens, "audio": {}}
        for name, samples in audio.items():
            records = []
            result = ref.transcribe(model, samples, TEST_PROMPT, records, max_tokens)
            first = records[0]
            base = os.path.join(case_dir, name)
            save(base + ".mel.f32", result["mel"])
            save(base + ".encoder.f32", first["encoder"])
            save(base + ".prompt_logits.f32", first["prompt_logits"][:, columns])
            save(base + ".step_logits.f32", first["step_logits"])
            index["audio"][name] = {
                "mel_shape": list(result["mel"].shape),
                "encoder_shape": list(first["encoder"].shape),
                "initial_tokens": first["initial_tokens"],
                "step_count": int(first["step_logits"].shape[0]),
                "windows": window_goldens(result),
                "segments": [{k: seg[k] for k in ("start", "end", "text", "no_speech_prob")}
                             for seg in result["segments"]],
                "text": result["text"],
            }
        with open(os.path.join(case_dir, "golden.json"), "w", encoding="utf-8") as f:
            json.dump(index, f, ensure_ascii=False)
        if ftype in ref.BLOCK_TYPE_OF_FTYPE:
            integer_goldens(model_path, case_dir, audio, max_tokens)
    with open(stamp, "w") as f:
        f.write(digest)


def window_goldens(result):
    return [{
        "seek": w["seek"],
        "tokens": w["tokens"],
        "margins": [min(m, 1e9) for m in w["margins"]],
        "no_speech_prob": w["no_speech_prob"],
        "avg_logprob": w["avg_logprob"],
    } for w in result["windows"]]


def integer_goldens(model_path, case_dir, audio, max_tokens):
    """A quantised model's second set: decoding steps with 8-bit
    activations and integer block sums (the prompt's pass, and so the
    no-speech probability, is the same as in golden.json)."""
    model = ref.Model(model_path, integer_steps=True)
    index = {"audio": {}}
    for name, samples in audio.items():
        records = []
        result = ref.transcribe(model, samples, TEST_PROMPT, records, max_tokens)
        first = records[0]
        save(os.path.join(case_dir, name + ".integer.step_logits.f32"), first["step_logits"])
        index["audio"][name] = {
            "step_count": int(first["step_logits"].shape[0]),
            "windows": window_goldens(result),
            "segments": [{k: seg[k] for k in ("start", "end", "text", "no_speech_prob")}
                         for seg in result["segments"]],
            "text": result["text"],
        }
    with open(os.path.join(case_dir, "integer.json"), "w", encoding="utf-8") as f:
        json.dump(index, f, ensure_ascii=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("fixtures")
    p.add_argument("out")
    p = sub.add_parser("scripted")
    p.add_argument("out")
    p.add_argument("--phrase", default="hello from the scripted model")
    p.add_argument("--no-speech", type=float, default=0.1)
    p.add_argument("--confidence", type=float, default=0.9)
    p.add_argument("--prompt", action="append", default=[])
    p.add_argument("--n-vocab", type=int, default=51864)
    # Larger shapes cost what a real model of that shape costs to run.
    p.add_argument("--shape", choices=sorted(SHAPES), default="mini")
    p.add_argument("--ftype", type=int, default=0, help="the matrices' storage, as for random")
    p.add_argument("--json")
    p = sub.add_parser("random")
    p.add_argument("out")
    p.add_argument("--shape", choices=sorted(SHAPES), default="tiny")
    p.add_argument("--n-vocab", type=int, default=51864)
    p.add_argument("--f16", action="store_true")
    p.add_argument("--ftype", type=int, help="the storage's ftype (1 f16, 2 q4_0, 3 q4_1, 7 q8_0, 8 q5_0, 9 q5_1)")
    p.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    if args.command == "fixtures":
        # One thread: the reference is small, and on a loaded machine torch's
        # spinning workers cost far more than they give. The other commands
        # only write files and never import torch.
        ref.torch.set_num_threads(1)
        fixtures(args.out)
    elif args.command == "scripted":
        info = write_scripted_model(args.out, args.phrase, args.no_speech, args.confidence,
                                    [""] + args.prompt, args.n_vocab, args.shape, args.ftype)
        if args.json:
            with open(args.json, "w", encoding="utf-8") as f:
                json.dump(info, f, ensure_ascii=False)
    else:
        n_mels = 128 if args.n_vocab == 51866 else 80
        ftype = args.ftype if args.ftype is not None else 1 if args.f16 else 0
        write_random_model(args.out, args.shape, args.n_vocab, n_mels, ftype, args.seed)


if __name__ == "__main__":
    main()
