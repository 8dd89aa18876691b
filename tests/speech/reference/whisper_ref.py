"""Reference for the speech engine: the published Whisper architecture in
PyTorch, the same log-mel front end, tokenizer and greedy decoding rules.

The C++ engine is checked against tensors this module computes, so it is
written for clarity, not speed, and shares no code with the engine.
"""

import importlib
import math
import struct
import unicodedata

import numpy as np


class _OnFirstUse:
    """A module imported when first used: writing a model file needs only
    NumPy, and importing torch took most of the time of each of the many
    small models the tests write."""

    def __init__(self, name):
        self._name = name

    def __getattr__(self, attr):
        value = getattr(importlib.import_module(self._name), attr)
        setattr(self, attr, value)
        return value


torch = _OnFirstUse("torch")
F = _OnFirstUse("torch.nn.functional")

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_SAMPLES = 30 * SAMPLE_RATE
N_FRAMES = N_SAMPLES // HOP
GGML_MAGIC = 0x67676D6C

HPARAM_NAMES = [
    "n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
    "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype",
]


# ---------------------------------------------------------------- special ids

class Specials:
    """Ids that follow the ordinary vocabulary, as the public tokenizer
    numbers them for each vocabulary size."""

    def __init__(self, n_vocab):
        multilingual = n_vocab >= 51865
        languages = n_vocab - 51765 - (1 if multilingual else 0)
        shift = 1 if multilingual else 0
        self.eot = 50256 + shift
        self.sot = 50257 + shift
        self.first_language = 50258 + shift
        # English-only files keep the 99 language ids of the first
        # multilingual models; the 100-language vocabulary moves every id
        # from translate on by one more.
        extra = shift + (languages - 99)
        self.translate = 50357 + extra
        self.transcribe = 50358 + extra
        self.start_of_lm = 50359 + extra
        self.start_of_previous = 50360 + extra
        self.no_speech = 50361 + extra
        self.no_timestamps = 50362 + extra
        self.timestamp_begin = 50363 + extra
        self.multilingual = multilingual
        self.english = self.first_language


# ---------------------------------------------------------------- ggml files

# ---------------------------------------------------------------- block formats
#
# Quantised files keep their matrices in blocks of 32 values: an f16 scale d,
# then (q4_1, q5_1) an f16 minimum m, then (q5_0, q5_1) 32 fifth bits, value
# j's at bit j, then the low bits: for the 4- and 5-bit forms 16 bytes, byte
# j holding value j in its low half and value j + 16 in its high half; for
# q8_0 32 signed bytes. A value is (q - offset) * d, or q * d + m.

QK = 32
# type: (bytes, has minimum, has fifth bits, offset, largest q)
BLOCK_FORMATS = {
    2: (18, False, False, 8, 15),    # q4_0
    3: (20, True, False, 0, 15),     # q4_1
    6: (22, False, True, 16, 31),    # q5_0
    7: (24, True, True, 0, 31),      # q5_1
    8: (34, False, False, 0, 127),   # q8_0
}
# The file's ftype (less its version in thousands) -> the matrices' type.
BLOCK_TYPE_OF_FTYPE = {2: 2, 3: 3, 7: 8, 8: 6, 9: 7}
QUANT_VERSION = 2


def storage_type(ftype, name, shape):
    """What a tensor is stored as in a file of this ftype: 0 f32, 1 f16, or
    the block type (the public quantiser's rule: matrices whose rows are
    whole blocks)."""
    if not ftype or not stored_as_f16(name, shape):
        return 0
    block = BLOCK_TYPE_OF_FTYPE.get(ftype % 1000, 0)
    if block and len(shape) == 2 and shape[-1] % QK == 0:
        return block
    return 1


def quantise(data, ttype):
    """float32 array (rows of whole blocks) -> the blocks' bytes, rounded as
    the format's published reference rounds."""
    size, has_min, has_high, offset, top = BLOCK_FORMATS[ttype]
    x = np.ascontiguousarray(data, dtype=np.float32).reshape(-1, QK)
    n = x.shape[0]
    if ttype == 8:
        d = (np.abs(x).max(axis=1) / np.float32(127)).astype(np.float32)
        inv = np.where(d != 0, np.float32(1) / np.where(d != 0, d, 1), 0).astype(np.float32)
        v = x * inv[:, None]
        q = (np.sign(v) * np.floor(np.abs(v) + 0.5)).astype(np.int64)
    elif has_min:
        lo, hi = x.min(axis=1), x.max(axis=1)
        d = ((hi - lo) / np.float32(top)).astype(np.float32)
        inv = np.where(d != 0, np.float32(1) / np.where(d != 0, d, 1), 0).astype(np.float32)
        q = np.minimum(top, np.trunc((x - lo[:, None]) * inv[:, None] + np.float32(0.5))).astype(np.int64)
    else:
        widest = x[np.arange(n), np.abs(x).argmax(axis=1)]
        d = (widest / np.float32(-offset)).astype(np.float32)
        inv = np.where(d != 0, np.float32(1) / np.where(d != 0, d, 1), 0).astype(np.float32)
        q = np.minimum(top, np.trunc(x * inv[:, None] + np.float32(offset + 0.5))).astype(np.int64)
    out = np.zeros((n, size), np.uint8)
    out[:, 0:2] = d.astype("<f2").view(np.uint8).reshape(n, 2)
    at = 2
    if has_min:
        out[:, 2:4] = lo.astype("<f2").view(np.uint8).reshape(n, 2)
        at = 4
    if ttype == 8:
        out[:, at:] = q.astype(np.int8).view(np.uint8)
        return out.tobytes()
    if has_high:
        bits = ((q >> 4) & 1).astype(np.uint64) << np.arange(QK, dtype=np.uint64)
        out[:, at:at + 4] = bits.sum(axis=1).astype("<u4").view(np.uint8).reshape(n, 4)
        at += 4
    out[:, at:] = ((q[:, :16] & 15) | ((q[:, 16:] & 15) << 4)).astype(np.uint8)
    return out.tobytes()


def dequantise(raw, ttype, count):
    """The blocks' bytes -> float32 values: the values the file stands for."""
    size, has_min, has_high, offset, _ = BLOCK_FORMATS[ttype]
    b = np.frombuffer(raw, np.uint8).reshape(count // QK, size)
    d = b[:, 0:2].copy().view("<f2").astype(np.float32)
    at = 2
    m = np.zeros_like(d)
    if has_min:
        m = b[:, 2:4].copy().view("<f2").astype(np.float32)
        at = 4
    if ttype == 8:
        q = b[:, at:].copy().view(np.int8).astype(np.float32)
    else:
        high = np.zeros((b.shape[0], QK), np.int64)
        if has_high:
            bits = b[:, at:at + 4].copy().view("<u4").astype(np.int64)
            high = ((bits >> np.arange(QK)) & 1) << 4
            at += 4
        low = b[:, at:at + 16].astype(np.int64)
        q = (np.concatenate([low & 15, low >> 4], axis=1) | high) - offset
        q = q.astype(np.float32)
    return (q * d + m).astype(np.float32).reshape(-1)


def block_integers(raw, ttype, shape):
    """The blocks of a [rows, cols] matrix as their parts: the integers
    (offset taken off) as float32 [cols / 32, rows, 32], which sum exactly
    in float32 (at most 32 * 128 * 127), and the scales and minima as
    [rows, cols / 32]."""
    size, has_min, has_high, offset, _ = BLOCK_FORMATS[ttype]
    rows, cols = shape
    b = np.frombuffer(raw, np.uint8).reshape(rows * cols // QK, size)
    d = b[:, 0:2].copy().view("<f2").astype(np.float32)[:, 0]
    at = 2
    m = np.zeros_like(d)
    if has_min:
        m = b[:, 2:4].copy().view("<f2").astype(np.float32)[:, 0]
        at = 4
    if ttype == 8:
        q = b[:, at:].copy().view(np.int8).astype(np.int64)
    else:
        high = np.zeros((b.shape[0], QK), np.int64)
        if has_high:
            bits = b[:, at:at + 4].copy().view("<u4").astype(np.int64)
            high = ((bits >> np.arange(QK)) & 1) << 4
            at += 4
        low = b[:, at:at + 16].astype(np.int64)
        q = (np.concatenate([low & 15, low >> 4], axis=1) | high) - offset
    blocks = cols // QK
    q = torch.from_numpy(q.astype(np.float32).reshape(rows, blocks, QK).transpose(1, 0, 2).copy())
    return q, d.reshape(rows, blocks), m.reshape(rows, blocks)


def quantise_activations(x):
    """One row of float32 activations as 8-bit blocks: per 32 values the
    scale d = max|x| / 127, the integers x * (1 / d) rounded to nearest
    with ties to even (zero where d is below the normal range) and d times
    their sum; every step in float32."""
    b = np.ascontiguousarray(x, dtype=np.float32).reshape(-1, QK)
    d = (np.abs(b).max(axis=1) / np.float32(127)).astype(np.float32)
    normal = d >= np.finfo(np.float32).tiny
    inv = np.where(normal, np.float32(1) / np.where(normal, d, np.float32(1)), np.float32(0)).astype(np.float32)
    q = np.rint((b * inv[:, None]).astype(np.float32))
    s = (d * q.sum(axis=1).astype(np.float32)).astype(np.float32)
    return q.astype(np.float32), d, s


def integer_product(x, blocks):
    """x [1, cols] times the block matrix's rows, as the integer form
    computes it: each block's products of integers summed exactly, then
    d_w * d_x * that sum, plus m_w * the activations' block sum."""
    qw, dw, mw = blocks
    qx, dx, sx = quantise_activations(x[0].numpy())
    sums = torch.bmm(qw, torch.from_numpy(qx)[:, :, None])[:, :, 0].T.numpy().astype(np.float64)
    y = (dw.astype(np.float64) * dx.astype(np.float64)[None, :] * sums).sum(axis=1)
    y += (mw.astype(np.float64) * sx.astype(np.float64)[None, :]).sum(axis=1)
    return torch.from_numpy(y.astype(np.float32))[None, :]


def write_ggml(path, hp, filters, vocab, tensors):
    """tensors: list of (name, np.float32 array, storage type: 0 f32, 1 f16,
    or a block type)."""
    with open(path, "wb") as f:
        f.write(struct.pack("i", GGML_MAGIC))
        for key in HPARAM_NAMES:
            f.write(struct.pack("i", hp[key]))
        f.write(struct.pack("ii", filters.shape[0], filters.shape[1]))
        f.write(filters.astype(np.float32).tobytes())
        f.write(struct.pack("i", len(vocab)))
        for tok in vocab:
            f.write(struct.pack("i", len(tok)))
            f.write(tok)
        for name, data, storage in tensors:
            storage = int(storage)
            raw = name.encode()
            f.write(struct.pack("iii", data.ndim, len(raw), storage))
            for dim in reversed(data.shape):
                f.write(struct.pack("i", dim))
            f.write(raw)
            if storage in BLOCK_FORMATS:
                f.write(quantise(data, storage))
            else:
                f.write((data.astype(np.float16) if storage == 1 else data.astype(np.float32)).tobytes())


def read_ggml(path, blocks=None):
    """The file's hyper-parameters, filters, vocabulary and tensors (the
    values blocks stand for); with `blocks`, a dict, also each block
    matrix's parts (block_integers) by name."""
    with open(path, "rb") as f:
        buf = f.read()
    pos = 0

    def ints(n):
        nonlocal pos
        vals = struct.unpack_from("%di" % n, buf, pos)
        pos += 4 * n
        return vals

    assert ints(1)[0] == GGML_MAGIC
    hp = dict(zip(HPARAM_NAMES, ints(11)))
    rows, cols = ints(2)
    filters = np.frombuffer(buf, np.float32, rows * cols, pos).reshape(rows, cols).copy()
    pos += 4 * rows * cols
    vocab = []
    for _ in range(ints(1)[0]):
        n = ints(1)[0]
        vocab.append(buf[pos:pos + n])
        pos += n
    tensors = {}
    while pos < len(buf):
        n_dims, name_len, ttype = ints(3)
        shape = tuple(reversed(ints(n_dims)))
        name = buf[pos:pos + name_len].decode()
        pos += name_len
        count = int(np.prod(shape))
        if ttype in BLOCK_FORMATS:
            assert hp["ftype"] // 1000 == QUANT_VERSION
            size = count // QK * BLOCK_FORMATS[ttype][0]
            data = dequantise(buf[pos:pos + size], ttype, count).reshape(shape)
            if blocks is not None:
                blocks[name] = block_integers(buf[pos:pos + size], ttype, shape)
            pos += size
            tensors[name] = torch.from_numpy(data.copy())
            continue
        dtype = np.float16 if ttype == 1 else np.float32
        data = np.frombuffer(buf, dtype, count, pos).reshape(shape).astype(np.float32)
        pos += count * dtype().itemsize
        tensors[name] = torch.from_numpy(data.copy())
    return hp, filters, vocab, tensors


def parameter_shapes(hp):
    """Every tensor of a file in the converter's order, with its stored
    shape (conv biases as [n, 1])."""
    a, t = hp["n_audio_state"], hp["n_text_state"]
    shapes = [
        ("encoder.positional_embedding", (hp["n_audio_ctx"], a)),
        ("encoder.conv1.weight", (a, hp["n_mels"], 3)),
        ("encoder.conv1.bias", (a, 1)),
        ("encoder.conv2.weight", (a, a, 3)),
        ("encoder.conv2.bias", (a, 1)),
    ]

    def block(prefix, n, cross):
        out = []
        parts = ["attn"] + (["cross_attn"] if cross else [])
        for part in parts:
            out += [
                (f"{prefix}.{part}.query.weight", (n, n)),
                (f"{prefix}.{part}.query.bias", (n,)),
                (f"{prefix}.{part}.key.weight", (n, n)),
                (f"{prefix}.{part}.value.weight", (n, n)),
                (f"{prefix}.{part}.value.bias", (n,)),
                (f"{prefix}.{part}.out.weight", (n, n)),
                (f"{prefix}.{part}.out.bias", (n,)),
                (f"{prefix}.{part}_ln.weight", (n,)),
                (f"{prefix}.{part}_ln.bias", (n,)),
            ]
        out += [
            (f"{prefix}.mlp.0.weight", (4 * n, n)),
            (f"{prefix}.mlp.0.bias", (4 * n,)),
            (f"{prefix}.mlp.2.weight", (n, 4 * n)),
            (f"{prefix}.mlp.2.bias", (n,)),
            (f"{prefix}.mlp_ln.weight", (n,)),
            (f"{prefix}.mlp_ln.bias", (n,)),
        ]
        return out

    for i in range(hp["n_audio_layer"]):
        shapes += block(f"encoder.blocks.{i}", a, False)
    shapes += [("encoder.ln_post.weight", (a,)), ("encoder.ln_post.bias", (a,))]
    shapes += [
        ("decoder.positional_embedding", (hp["n_text_ctx"], t)),
        ("decoder.token_embedding.weight", (hp["n_vocab"], t)),
    ]
    for i in range(hp["n_text_layer"]):
        shapes += block(f"decoder.blocks.{i}", t, True)
    shapes += [("decoder.ln.weight", (t,)), ("decoder.ln.bias", (t,))]
    return shapes


def stored_as_f16(name, shape):
    """The converter's rule for f16 files."""
    return not (len(shape) < 2 or name in (
        "encoder.conv1.bias", "encoder.conv2.bias",
        "encoder.positional_embedding", "decoder.positional_embedding"))


# ---------------------------------------------------------------- log-mel

def mel_filters(n_mels):
    """Slaney-style triangular filters over 201 FFT bins (what librosa builds
    for the public model)."""
    sr, n_fft = SAMPLE_RATE, N_FFT
    fftfreqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        m = f / f_sp
        return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, m)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        f = f_sp * m
        return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f)

    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fftfreqs)
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def log_mel(samples, filters):
    """[n_mels, frames] for the samples followed by 30 s of silence. The
    transform runs in double precision so that two implementations agree
    far below the model's own float32 noise."""
    x = torch.from_numpy(np.concatenate([samples.astype(np.float64), np.zeros(N_SAMPLES)]))
    window = torch.hann_window(N_FFT, periodic=True, dtype=torch.float64)
    stft = torch.stft(x, N_FFT, HOP, window=window, center=True, pad_mode="reflect", return_complex=True)
    power = stft[..., :-1].abs() ** 2
    mel = torch.from_numpy(filters.astype(np.float64)) @ power
    log_power = torch.clamp(mel, min=1e-10).log10()
    log_power = torch.maximum(log_power, log_power.max() - 8.0)
    return ((log_power + 4.0) / 4.0).float()


# ---------------------------------------------------------------- model

def layer_norm(x, p, prefix):
    return F.layer_norm(x, (x.shape[-1],), p[prefix + ".weight"], p[prefix + ".bias"], 1e-5)


def linear(x, p, prefix, bias=True):
    return F.linear(x, p[prefix + ".weight"], p.get(prefix + ".bias") if bias else None)


def attention(q, k, v, n_head, causal_offset=None):
    """q [tq, n], k/v [tk, n]; q and k each scaled by head_dim^-1/4."""
    tq, n = q.shape
    tk = k.shape[0]
    hd = n // n_head
    scale = hd ** -0.25
    q = q.view(tq, n_head, hd).permute(1, 0, 2) * scale
    k = k.view(tk, n_head, hd).permute(1, 2, 0) * scale
    v = v.view(tk, n_head, hd).permute(1, 0, 2)
    if causal_offset is None and tq * tk > 1 << 16:
        # One head at a time: the encoder's [heads, 1500, 1500] scores are
        # 54 MB, which the allocator maps and faults in afresh every layer.
        out = torch.empty(tq, n_head, hd)
        for h in range(n_head):
            out[:, h, :] = (q[h] @ k[h]).softmax(dim=-1) @ v[h]
        return out.reshape(tq, n)
    qk = q @ k
    if causal_offset is not None:
        rows = torch.arange(tq)[:, None] + causal_offset
        cols = torch.arange(tk)[None, :]
        qk = qk.masked_fill(cols > rows, float("-inf"))
    w = qk.float().softmax(dim=-1)
    return (w @ v).permute(1, 0, 2).reshape(tq, n)


def mlp(x, p, prefix):
    h = F.gelu(linear(x, p, prefix + ".mlp.0"))
    return linear(h, p, prefix + ".mlp.2")


class Model:
    def __init__(self, path, integer_steps=False):
        """integer_steps: a decoding step (one token fed) multiplies the
        block matrices with 8-bit activations and integer sums
        (integer_product); everything else uses the blocks' values."""
        self.blocks = {} if integer_steps else None
        self.hp, self.filters, self.vocab, self.p = read_ggml(path, self.blocks)
        self.specials = Specials(self.hp["n_vocab"])
        self.tokenizer = Tokenizer(self.vocab, self.specials)

    def step_linear(self, x, prefix, integer, bias=True):
        weight = prefix + ".weight"
        if not integer or weight not in self.blocks:
            return linear(x, self.p, prefix, bias)
        y = integer_product(x, self.blocks[weight])
        return y + self.p[prefix + ".bias"] if bias else y

    def encode(self, mel_window):
        """mel_window [n_mels, 3000] -> [n_audio_ctx, n_audio_state]."""
        p, hp = self.p, self.hp
        x = mel_window[None]
        x = F.gelu(F.conv1d(x, p["encoder.conv1.weight"], p["encoder.conv1.bias"][:, 0], padding=1))
        x = F.gelu(F.conv1d(x, p["encoder.conv2.weight"], p["encoder.conv2.bias"][:, 0], stride=2, padding=1))
        x = x[0].T + p["encoder.positional_embedding"]
        for i in range(hp["n_audio_layer"]):
            pre = f"encoder.blocks.{i}"
            h = layer_norm(x, p, pre + ".attn_ln")
            q = linear(h, p, pre + ".attn.query")
            k = linear(h, p, pre + ".attn.key", bias=False)
            v = linear(h, p, pre + ".attn.value")
            x = x + linear(attention(q, k, v, hp["n_audio_head"]), p, pre + ".attn.out")
            x = x + mlp(layer_norm(x, p, pre + ".mlp_ln"), p, pre)
        return layer_norm(x, p, "encoder.ln_post")

    def start_decoding(self, audio_features):
        """A fresh key/value cache; cross-attention keys and values once."""
        p, hp = self.p, self.hp
        cache = {"offset": 0, "self": [], "cross": []}
        for i in range(hp["n_text_layer"]):
            pre = f"decoder.blocks.{i}.cross_attn"
            cache["cross"].append((linear(audio_features, p, pre + ".key", bias=False),
                                   linear(audio_features, p, pre + ".value")))
            cache["self"].append((torch.zeros(0, hp["n_text_state"]), torch.zeros(0, hp["n_text_state"])))
        return cache

    def decode(self, tokens, cache):
        """Logits for every position of the new tokens."""
        p, hp = self.p, self.hp
        off = cache["offset"]
        integer = self.blocks is not None and len(tokens) == 1
        lin = self.step_linear
        ids = torch.tensor(tokens, dtype=torch.long)
        x = p["decoder.token_embedding.weight"][ids] + p["decoder.positional_embedding"][off:off + len(tokens)]
        for i in range(hp["n_text_layer"]):
            pre = f"decoder.blocks.{i}"
            h = layer_norm(x, p, pre + ".attn_ln")
            q = lin(h, pre + ".attn.query", integer)
            k = lin(h, pre + ".attn.key", integer, bias=False)
            v = lin(h, pre + ".attn.value", integer)
            k_all = torch.cat([cache["self"][i][0], k])
            v_all = torch.cat([cache["self"][i][1], v])
            cache["self"][i] = (k_all, v_all)
            x = x + lin(attention(q, k_all, v_all, hp["n_text_head"], causal_offset=off), pre + ".attn.out", integer)
            h = layer_norm(x, p, pre + ".cross_attn_ln")
            q = lin(h, pre + ".cross_attn.query", integer)
            ck, cv = cache["cross"][i]
            x = x + lin(attention(q, ck, cv, hp["n_text_head"]), pre + ".cross_attn.out", integer)
            h = layer_norm(x, p, pre + ".mlp_ln")
            x = x + lin(F.gelu(lin(h, pre + ".mlp.0", integer)), pre + ".mlp.2", integer)
        cache["offset"] = off + len(tokens)
        x = layer_norm(x, p, "decoder.ln")
        if integer and "decoder.token_embedding.weight" in self.blocks:
            return integer_product(x, self.blocks["decoder.token_embedding.weight"])
        return x @ p["decoder.token_embedding.weight"].T


# ---------------------------------------------------------------- tokenizer

WHITE_SPACE = set(list(range(0x09, 0x0E)) + [0x20, 0x85, 0xA0, 0x1680] + list(range(0x2000, 0x200B))
                  + [0x2028, 0x2029, 0x202F, 0x205F, 0x3000])
CONTRACTIONS = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d"]


def _is_space(c):
    return ord(c) in WHITE_SPACE


def strip(text):
    """Trims Unicode White_Space, the class the pre-tokenizer's \\s uses
    (str.strip would also take U+001C..U+001F)."""
    i, j = 0, len(text)
    while i < j and _is_space(text[i]):
        i += 1
    while j > i and _is_space(text[j - 1]):
        j -= 1
    return text[i:j]


def _is_letter(c):
    return unicodedata.category(c).startswith("L")


def _is_number(c):
    return unicodedata.category(c).startswith("N")


def _is_other(c):
    return not (_is_space(c) or _is_letter(c) or _is_number(c))


def pre_tokenize(text):
    """The GPT-2 pattern
    's|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+
    matched by hand, alternative by alternative."""
    pieces = []
    i, n = 0, len(text)
    while i < n:
        match = None
        for c in CONTRACTIONS:
            if text.startswith(c, i):
                match = len(c)
                break
        if match is None:
            for cls in (_is_letter, _is_number, _is_other):
                j = i + 1 if text[i] == " " and i + 1 < n and cls(text[i + 1]) else i
                if j < n and cls(text[j]):
                    while j < n and cls(text[j]):
                        j += 1
                    match = j - i
                    break
        if match is None:
            j = i
            while j < n and _is_space(text[j]):
                j += 1
            if j == n or j - i == 1:
                match = j - i
            else:
                match = j - i - 1
        pieces.append(text[i:i + match])
        i += match
    return pieces


def bpe(piece, ranks):
    """Merges the adjacent pair of lowest rank until none is in the
    vocabulary; the leftmost wins a tie."""
    if piece in ranks:
        return [ranks[piece]]
    parts = [piece[i:i + 1] for i in range(len(piece))]
    while len(parts) > 1:
        best, best_rank = None, None
        for i in range(len(parts) - 1):
            r = ranks.get(parts[i] + parts[i + 1])
            if r is not None and (best_rank is None or r < best_rank):
                best, best_rank = i, r
        if best is None:
            break
        parts[best:best + 2] = [parts[best] + parts[best + 1]]
    return [ranks[p] for p in parts]


class Tokenizer:
    def __init__(self, vocab, specials):
        self.vocab = vocab
        self.ranks = {tok: i for i, tok in enumerate(vocab)}
        self.specials = specials

    def encode(self, text):
        out = []
        for piece in pre_tokenize(text):
            out += bpe(piece.encode("utf-8"), self.ranks)
        return out

    def decode(self, ids):
        """Text of the ordinary tokens; other ids are left out."""
        return b"".join(self.vocab[i] for i in ids if i < len(self.vocab)).decode("utf-8", errors="replace")

    def non_speech_tokens(self):
        symbols = list('"#()*+/:;<=>@[\\]^_`{|}~「」『』')
        symbols += "<< >> <<< >>> -- --- -( -[ (' (\" (( )) ((( ))) [[ ]] {{ }} ♪♪ ♪♪♪".split()
        miscellaneous = set("♩♪♫♬♭♮♯")
        result = {self.encode(" -")[0], self.encode(" '")[0]}
        for symbol in symbols + sorted(miscellaneous):
            for tokens in (self.encode(symbol), self.encode(" " + symbol)):
                if len(tokens) == 1 or symbol in miscellaneous:
                    result.add(tokens[0])
        return sorted(result)


# ---------------------------------------------------------------- decoding

def initial_tokens(model, prompt_tokens):
    s = model.specials
    n_ctx = model.hp["n_text_ctx"]
    tokens = [s.sot]
    if s.multilingual:
        tokens += [s.english, s.transcribe]
    if prompt_tokens:
        tokens = [s.start_of_previous] + prompt_tokens[-(n_ctx // 2 - 1):] + tokens
    return tokens


def apply_rules(logits, sampled, model, suppress, blank):
    """The logit rules of standard greedy decoding with timestamps."""
    s = model.specials
    tb = s.timestamp_begin
    logits = logits.clone()
    if not sampled:
        logits[blank] = -math.inf
    logits[suppress] = -math.inf
    logits[s.no_timestamps] = -math.inf
    last_ts = len(sampled) >= 1 and sampled[-1] >= tb
    penult_ts = len(sampled) < 2 or sampled[-2] >= tb
    if last_ts:
        if penult_ts:
            logits[tb:] = -math.inf
        else:
            logits[:s.eot] = -math.inf
    stamps = [t for t in sampled if t >= tb]
    if stamps:
        last = stamps[-1] if (last_ts and not penult_ts) else stamps[-1] + 1
        logits[tb:last] = -math.inf
    if not sampled:
        logits[:tb] = -math.inf
        logits[tb + 50 + 1:] = -math.inf
    logprobs = F.log_softmax(logits.float(), dim=-1)
    if logprobs[tb:].logsumexp(dim=-1) > logprobs[:tb].max():
        logits[:tb] = -math.inf
    return logits


def decode_window(model, mel_window, prompt_tokens, record=None, max_tokens=0):
    s = model.specials
    n_ctx = model.hp["n_text_ctx"]
    tokens = initial_tokens(model, prompt_tokens)
    sample_begin = len(tokens)
    sot_index = tokens.index(s.sot)
    suppress = model.tokenizer.non_speech_tokens() + [s.transcribe, s.translate, s.sot, s.start_of_previous,
                                                       s.start_of_lm, s.no_speech]
    blank = model.tokenizer.encode(" ") + [s.eot]
    features = model.encode(mel_window)
    cache = model.start_decoding(features)
    if record is not None:
        record["encoder"] = features
        record["initial_tokens"] = list(tokens)
    sum_logprob = 0.0
    no_speech = None
    margins = []
    step_logits = []
    feed = tokens
    for i in range(max_tokens or n_ctx // 2):
        logits = model.decode(feed, cache)
        if i == 0:
            no_speech = logits[sot_index].float().softmax(-1)[s.no_speech].item()
            if record is not None:
                record["prompt_logits"] = logits
        row = logits[-1]
        if len(step_logits) < 4:
            step_logits.append(row)
        ruled = apply_rules(row, tokens[sample_begin:], model, suppress, blank)
        logprobs = F.log_softmax(ruled.float(), dim=-1)
        top2 = torch.topk(ruled, 2).values
        margins.append((top2[0] - top2[1]).item())
        nxt = int(ruled.argmax())
        sum_logprob += logprobs[nxt].item()
        tokens.append(nxt)
        feed = [nxt]
        if nxt == s.eot or len(tokens) > n_ctx:
            break
    sampled = tokens[sample_begin:]
    if s.eot in sampled:
        sampled = sampled[:sampled.index(s.eot)]
    if record is not None:
        record["step_logits"] = torch.stack(step_logits)
    return {
        "tokens": sampled,
        "avg_logprob": sum_logprob / (len(sampled) + 1),
        "no_speech_prob": no_speech,
        "margins": margins,
    }


def transcribe(model, samples, prompt="", records=None, max_tokens=0):
    """The standard transcription loop: greedy, timestamps, English, prompt
    on the first window only, silence skip."""
    s = model.specials
    tb = s.timestamp_begin
    mel = log_mel(samples, model.filters)
    content_frames = mel.shape[1] - N_FRAMES
    prompt_tokens = model.tokenizer.encode(" " + strip(prompt)) if prompt else []
    all_tokens = list(prompt_tokens)
    reset_since = 0
    seek = 0
    segments = []
    windows = []
    while seek < content_frames:
        time_offset = seek * HOP / SAMPLE_RATE
        window = mel[:, seek:seek + N_FRAMES]
        segment_size = min(N_FRAMES, content_frames - seek)
        record = {} if records is not None else None
        result = decode_window(model, window, all_tokens[reset_since:], record, max_tokens)
        if records is not None:
            records.append(record)
        result["seek"] = seek
        windows.append(result)
        if result["no_speech_prob"] > 0.6 and not result["avg_logprob"] > -1.0:
            seek += segment_size
            continue
        tokens = result["tokens"]
        is_ts = [t >= tb for t in tokens]
        single_ending = is_ts[-2:] == [False, True]
        consecutive = [i + 1 for i in range(len(tokens) - 1) if is_ts[i] and is_ts[i + 1]]
        current = []

        def add(start, end, toks):
            current.append({
                "start": start, "end": end,
                "text": model.tokenizer.decode([t for t in toks if t < s.eot]),
                "tokens": toks,
                "no_speech_prob": result["no_speech_prob"],
                "avg_logprob": result["avg_logprob"],
            })

        if consecutive:
            slices = consecutive + ([len(tokens)] if single_ending else [])
            last = 0
            for cur in slices:
                part = tokens[last:cur]
                add(time_offset + (part[0] - tb) * 0.02, time_offset + (part[-1] - tb) * 0.02, part)
                last = cur
            if single_ending:
                seek += segment_size
            else:
                seek += (tokens[last - 1] - tb) * 2
        else:
            duration = segment_size * HOP / SAMPLE_RATE
            stamps = [t for t in tokens if t >= tb]
            if stamps and stamps[-1] != tb:
                duration = (stamps[-1] - tb) * 0.02
            add(time_offset, time_offset + duration, tokens)
            seek += segment_size
        for seg in current:
            if seg["start"] == seg["end"] or strip(seg["text"]) == "":
                seg["text"] = ""
                seg["tokens"] = []
        segments += current
        all_tokens += [t for seg in current for t in seg["tokens"]]
        reset_since = len(all_tokens)
    text_tokens = [t for t in all_tokens[len(prompt_tokens):] if t < s.eot]
    return {"text": model.tokenizer.decode(text_tokens), "segments": segments, "windows": windows,
            "mel": mel}
