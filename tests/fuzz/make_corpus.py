#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/<target>/.

The seeds are small on purpose: a few tiny modules, a few lines of the
issue's own articles and art, short scores, key scripts and settings. Run it
again after changing it; files it did not write (crashes found and kept by
hand) are left alone."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


def head_lines(path, count):
    return b"".join(read(path).splitlines(keepends=True)[:count])


# ---- modules ----------------------------------------------------------------

def module(channels=4, samples=(), orders=(0,), cells=(), signature=None, restart=0, song_length=None):
    """samples: (number, length_words, finetune, volume, loop_start, loop_length);
    cells: (pattern, row, channel, period, sample, command, parameter)."""
    if signature is None:
        signature = {4: b"M.K.", 8: b"8CHN"}.get(channels, b"M.K.")
    head = bytearray(1084)
    head[0:11] = b"fuzz module"
    lengths = {}
    for number, length, finetune, volume, loop_start, loop_length in samples:
        at = 20 + (number - 1) * 30
        struct.pack_into(">HBBHH", head, at + 22, length, finetune, volume, loop_start, loop_length)
        lengths[number] = length
    order = list(orders) + [0] * (128 - len(orders))
    head[950] = len(orders) if song_length is None else song_length
    head[951] = restart
    head[952:1080] = bytes(order)
    head[1080:1084] = signature
    highest = max(order)
    patterns = [bytearray(64 * channels * 4) for _ in range(highest + 1)]
    for pattern, row, channel, period, sample, command, parameter in cells:
        at = (row * channels + channel) * 4
        patterns[pattern][at:at + 4] = bytes([
            (sample & 0xF0) | ((period >> 8) & 0x0F), period & 0xFF,
            ((sample << 4) & 0xF0) | (command & 0x0F), parameter])
    data = bytearray()
    for number in range(1, 32):
        data += bytes(i & 0x7F for i in range(lengths.get(number, 0) * 2))
    return bytes(head) + b"".join(patterns) + bytes(data)


def mod_seeds():
    put("mod_loader", "one_note.mod", module(samples=[(1, 64, 0, 64, 0, 0)], cells=[(0, 0, 0, 428, 1, 0, 0)]))
    put("mod_loader", "looping_two_patterns.mod", module(
        samples=[(1, 100, 0, 48, 10, 80), (2, 40, 3, 64, 0, 0)], orders=(0, 1, 0), restart=1,
        cells=[(0, 0, 0, 428, 1, 0, 0), (0, 4, 1, 254, 2, 0xA, 0x02), (1, 0, 2, 214, 1, 3, 0x08),
               (1, 8, 3, 320, 2, 4, 0x44), (1, 16, 0, 0, 0, 0xD, 0x10), (0, 63, 1, 0, 0, 0xB, 0x00)]))
    # Every command once, on the notes a tracker offers, so each effect's code is reached.
    effects = [(0, row, row % 4, 113 + row * 13, 1 + row % 2, row % 16, (row * 37) & 0xFF) for row in range(64)]
    put("mod_loader", "every_effect.mod", module(
        samples=[(1, 200, 0, 64, 20, 150), (2, 60, 15, 40, 0, 0)], cells=effects))
    put("mod_loader", "eight_channels.mod", module(
        channels=8, samples=[(1, 80, 0, 64, 0, 80)],
        cells=[(0, r, r % 8, 428, 1, 0xE, 0x90 | (r % 16)) for r in range(0, 64, 3)]))
    put("mod_loader", "tempo_and_speed.mod", module(
        samples=[(1, 32, 0, 64, 0, 0)],
        cells=[(0, 0, 0, 428, 1, 0xF, 0x01), (0, 1, 1, 428, 1, 0xF, 0xFF), (0, 2, 2, 856, 1, 0xE, 0xE3)]))
    put("mod_loader", "flt4_empty.mod", module(signature=b"FLT4"))
    # A sample number without a note hands a short looping sound the loop of a long sample.
    put("mod_loader", "instrument_change.mod", module(
        samples=[(1, 1000, 0, 64, 0, 1000), (2, 10, 0, 64, 0, 10)],
        cells=[(0, 0, 0, 428, 2, 0, 0), (0, 1, 0, 0, 1, 0, 0)]))
    # Headers that promise more than the file holds.
    put("mod_loader", "truncated_samples.mod", module(
        samples=[(1, 0xFFFF, 0, 64, 0xFFF0, 0x20), (31, 5, 0, 99, 0, 0)],
        cells=[(0, 0, 0, 428, 31, 9, 0xFF)])[:1084 + 1024 + 300])


def gus_seeds():
    put("gus_loader", "one_note.mod", module(samples=[(1, 64, 0, 64, 0, 0)], cells=[(0, 0, 0, 428, 1, 0, 0)]))
    # Every command once, with six channels, over a looping and a plain sample.
    effects = [(0, row, row % 6, 54 + row * 13, 1 + row % 2, row % 16, (row * 37) & 0xFF) for row in range(64)]
    put("gus_loader", "six_channels_every_effect.mod", module(
        channels=6, signature=b"6CHN", samples=[(1, 200, 0, 64, 20, 150), (2, 60, 15, 40, 0, 0)], cells=effects))
    # Extended commands, with breaks, jumps and a restart that is valid.
    extended = [(p, row, row % 8, 428 - row, 1, 0xE, (row % 16) << 4 | (row % 4)) for p in range(2) for row in range(0, 64, 2)]
    extended += [(0, 40, 0, 0, 0, 0xD, 0x5F), (1, 50, 1, 0, 0, 0xB, 0x00), (1, 10, 2, 0, 33, 9, 0x10)]
    put("gus_loader", "octa_extended.mod", module(
        channels=8, signature=b"OCTA", samples=[(1, 600, 0, 48, 0, 600), (31, 3, 0, 99, 0, 2)],
        orders=(0, 1, 0), restart=1, cells=extended))
    # A song length beyond the order table, a sample number beyond 31, an offset past the end.
    put("gus_loader", "long_song.mod", module(
        samples=[(1, 40, 0, 64, 0, 0), (2, 1, 0, 64, 0, 0)],
        cells=[(0, 0, 0, 428, 1, 9, 0xFF), (0, 1, 1, 214, 40, 0, 0x37), (0, 2, 2, 300, 2, 0xB, 0x90)],
        song_length=200))


# ---- the issue builder's sources -------------------------------------------

def issue_seeds():
    put("article", "welcome_head.txt", head_lines("content/issue/articles/welcome.txt", 30))
    put("article", "cheats_head.txt", head_lines("content/issue/articles/cheats.txt", 30))
    put("article", "marks.txt", "{1F}Title{07} plain {{braces}} and {4E}colour\r\n\xef\xbb\xbfnot a mark {ZZ}\n")
    put("ansi_art", "help.ans", read("data/images/help.ans"))
    put("ansi_art", "exit.ans", read("data/images/exit.ans"))
    put("ansi_art", "cursor_moves.ans",
        b"\x1b[2J\x1b[1;33;44mhi\x1b[5C\x1b[2Bthere\x1b[s\x1b[10;70H" + b"x" * 20 + b"\x1b[u\x1b[0m\r\n\x1a")
    put("catalogue", "catalogue.txt", read("content/issue/catalogue.txt"))


# ---- the module composer ------------------------------------------------------

TINY_SCORE = """title tiny
speed 4
tempo 140
instrument lead base=C-2 volume=50 wave=square length_ms=40 loop=yes loop_ms=20
instrument hit wave=none noise=1 noise_decay_ms=5 length_ms=20
phrase run @lead C-2 E-2 G-2 .:1
pattern a
  1: ($run)*16
  2: (!hit:4)*16
pattern b
  1: @lead A-2:32{037} ^:32
  2: (!hit:2 .:2v20)*16
order a >b
"""


def score_seeds():
    put("score", "tiny.txt", TINY_SCORE)
    put("score", "effects.txt", TINY_SCORE.replace("A-2:32{037}", "A-2:16[C20] E-3:16{308}"))
    put("score", "issue.txt", read("music/score.txt"))
    # Found by fuzzing: repeats of repeats asked for 64^5 rows (out of memory);
    # repeats of phrases that make no rows, or phrases that use the next one
    # several times, expanded exponentially (a hang).
    nested = "instrument x length_ms=10\nphrase a @x C-2\n"
    nested += "".join("phrase %s $%s*64\n" % (chr(ord("b") + i), chr(ord("a") + i)) for i in range(4))
    put("score", "nested_repeats.txt", nested + "pattern p\n  1: $e*64\norder p\n")
    empty = "instrument x length_ms=10\nphrase a @x\n"
    empty += "".join("phrase p%d $%s*64\n" % (i, "a" if i == 0 else "p%d" % (i - 1)) for i in range(15))
    put("score", "empty_repeats.txt", empty + "pattern p\n  1: $p14 @x C-2:64\norder p\n")
    branching = "instrument x length_ms=10\nphrase p0 @x\n"
    branching += "".join("phrase p%d %s\n" % (i, " ".join(["$p%d" % (i - 1)] * 4)) for i in range(1, 15))
    put("score", "branching_phrases.txt", branching + "pattern p\n  1: $p14 @x C-2:64\norder p\n")


# ---- the host's scripts and settings -------------------------------------------

def host_seeds():
    put("key_script", "menu_walk.keys",
        "# walk the menu\nkey Down Down\nwait 250ms\nkey Enter\nidle\nscreen shot.txt\nkey Esc\n")
    put("key_script", "typing.keys", "type Hello, world?\nwait 1.5s\nkey Ctrl+Q Alt+X Shift+Tab F12\nidle\n")
    put("key_script", "crlf.keys", "key PgDn\r\nwait 100us\r\nscreen a.PNG\r\nscreen b.bin\r\n")
    for name, value in [("sb16", "sb16"), ("sb_full", "sb,port=240,irq=5,dma=3"),
                        ("pas", "pas,irq=10,dma=5"), ("gusmax", "gusmax,port=260,dma=1,irq=11"),
                        ("sb16_hdma", "sb16,hdma=7"), ("none", "none")]:
        put("sound_setting", name, value)
    for name, value in [("sdl", "sdl"), ("wav", "wav:out.wav"), ("none", "none")]:
        put("audio_setting", name, value)
    # NAME=value lines, one variable each.
    put("host_settings", "tty_virtual",
        "QV_VIDEO=tty\nQV_CLOCK=virtual\nQV_SOUND=sbpro,irq=7\nQV_AUDIO=none\nBLASTER=A220 I7 D1 T3\n")
    put("host_settings", "keys_shots", "QV_KEYS=run.keys\nQV_WINDOW_SHOT=shots\nQV_SOUND=gus\nULTRASND=240,1,1,11,11\n")
    put("host_settings", "empty_values", "QV_VIDEO=\nQV_CLOCK=\nQV_SOUND=\nQV_AUDIO=\nULTRA16=\n")


# ---- qv3.cfg -------------------------------------------------------------------

def config_seeds():
    record = struct.pack("<HBBHBBBBBBBB", 0x220, 1, 7, 22222, 0, 0, 0, 0, 0, 255, 255, 255)
    put("sound_config", "sb_rtc.cfg", bytes([1, 1]) + record)
    stereo = struct.pack("<HBBHBBBBBBBB", 0x220, 1, 5, 22222, 1, 1, 5, 2, 0, 200, 128, 255)
    put("sound_config", "sbpro_timer.cfg", bytes([1, 1]) + stereo)
    put("sound_config", "no_music.cfg", bytes([0, 0]) + record)
    put("sound_config", "sb16.cfg", bytes([1, 2]) + struct.pack("<HBBHBBBBBBBB", 0x220, 5, 5, 44100, 0, 1, 0, 0, 0, 255, 255, 255))
    put("sound_config", "short.cfg", bytes([1, 1, 0x20, 0x02]))
    put("sound_config", "empty.cfg", b"")
    # Found by fuzzing: port 3Fh puts the Sound Blaster's mixer index on the
    # timer's control port, the timer stops counting, and every DSP reset
    # then waited out each of its units in full.
    put("sound_config", "port_on_the_timer.cfg", bytes.fromhex("01013f00000002480100ff"))


def main():
    mod_seeds()
    gus_seeds()
    issue_seeds()
    score_seeds()
    host_seeds()
    config_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
