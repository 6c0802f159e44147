#!/usr/bin/env python3
"""The board seen in a real browser.

Each test starts a floor of its own in a scratch folder: a mosquitto broker on a free port,
benches made of ombrel-meter-sim feeding ombrel-log --mqtt, and ombrel-board; headless
Chromium (through Selenium and chromedriver) looks at the page as a user would.

    OMBREL_BIN=build/bin python3 board/browser_test.py [unittest options]
    python3 board/browser_test.py --bin build/bin --screenshots docs

--bin (or $OMBREL_BIN) names the folder of the built programs. --screenshots DIR sets up a
floor of three benches (bench-1 sorting, bench-2 plain, bench-3 stopped dead) and saves
DIR/board.png and DIR/board-history.png, 1280x800, instead of testing.
"""

import argparse
import contextlib
import ctypes
import dataclasses
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service

MOSQUITTO = '/usr/sbin/mosquitto'
CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
TOPIC = 'floor'
RATE = 20  # the simulated meters' frames a second
HOSTILE_NAME = '<img src=x onerror=alert(1)>'

# Sorting limits around the first component the drift scenario plays with seed 1 at 20 frames
# a second: a coil of about 1057 mH (Ls 10kHz) recorded as BIN 2, drifting down through BIN 1 to
# OUT below 1039.5 mH; then a resistor (no result) and coils far from the nominal (OUT).
DRIFT_SEED = 1
LIMITS = """sorting=on
quantity=inductance
nominal=1.05
bin1=-0.5/+0.5
bin2=-1/+1
"""

# How long a condition on the page may take to come true, on a loaded machine.
PATIENCE = 20.0
# A bench killed outright is shown offline within this (the broker gives its last will).
OFFLINE_WITHIN = 10.0


def _die_with_parent():
    """Run in each child before it starts: it is killed when this script dies, however."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def tail(path, lines=15):
    try:
        with open(path, 'rb') as f:
            text = f.read().decode('utf-8', 'replace')
    except OSError:
        return ''
    return '\n'.join(text.splitlines()[-lines:])


def wait_for(condition, what, timeout=PATIENCE, describe=None):
    """Polls condition until it returns something true and returns that; fails naming what,
    with what describe() says of the moment, after timeout seconds."""
    until = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > until:
            note = describe() if describe else ''
            raise AssertionError(f'{what}: not within {timeout:.0f} s\n{note}')
        time.sleep(0.2)


class Program:
    """A program started in the floor's folder, its output in a log file of its own."""

    def __init__(self, name, argv, folder, env):
        self.name = name
        self.log = os.path.join(folder, name + '.log')
        with open(self.log, 'ab') as out:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                            cwd=folder, env=env, preexec_fn=_die_with_parent)

    def running(self):
        return self.process.poll() is None

    def end(self, number=signal.SIGTERM, timeout=10.0):
        """Sends the signal and waits for the end; kills it when it does not end. Returns the status."""
        if self.running():
            self.process.send_signal(number)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


@dataclasses.dataclass
class Bench:
    name: str
    meter: Program  # ombrel-meter-sim
    logger: Program  # ombrel-log
    out: str  # its record file


class Floor:
    """A broker, the benches that publish to it and the board that reads it, all stopped by close()."""

    def __init__(self, bin_dir, folder):
        self.bin_dir = bin_dir
        self.folder = folder
        self.programs = []
        self.benches = {}
        self.board = None
        self.board_port = None
        self.env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, 'config'),
                        XDG_STATE_HOME=os.path.join(folder, 'state'))
        self.broker_port = free_port()
        config = os.path.join(folder, 'mosquitto.conf')
        with open(config, 'w') as f:
            f.write(f'listener {self.broker_port} 127.0.0.1\nallow_anonymous true\n'
                    f'persistence true\npersistence_location {folder}/\nlog_dest stdout\n')
        self.broker = self._start('mosquitto', [MOSQUITTO, '-c', config])
        self._wait_port(self.broker, self.broker_port)

    def _start(self, name, argv):
        program = Program(name, argv, self.folder, self.env)
        self.programs.append(program)
        return program

    def _wait_port(self, program, port):
        def listening():
            if not program.running():
                raise AssertionError(f'{program.name} ended at its start:\n{tail(program.log)}')
            with socket.socket() as s:
                return s.connect_ex(('127.0.0.1', port)) == 0
        wait_for(listening, f'{program.name} listening on port {port}')

    def program(self, name):
        return os.path.join(self.bin_dir, name)

    def add_bench(self, name, scenario='drift', seed=DRIFT_SEED, sorting=False):
        """Starts a simulated meter and ombrel-log recording it in the auto mode, publishing as name."""
        n = len(self.benches) + 1
        link = os.path.join(self.folder, f'meter{n}')
        meter = self._start(f'meter{n}', [self.program('ombrel-meter-sim'), '--link', link, '--scenario', scenario,
                                          '--seed', str(seed), '--rate', str(RATE), '--quiet'])
        wait_for(lambda: os.path.exists(link), f'the meter at {link}', describe=lambda: tail(meter.log))
        out = os.path.join(self.folder, f'bench{n}.csv')
        argv = [self.program('ombrel-log'), '--device', link, '--mode', 'auto', '--out', out,
                '--mqtt', f'127.0.0.1:{self.broker_port}', '--topic', TOPIC, '--bench', name]
        if sorting:
            limits = os.path.join(self.folder, 'limits.txt')
            with open(limits, 'w') as f:
                f.write(LIMITS)
            argv += ['--limits', limits]
        bench = Bench(name, meter, self._start(f'bench{n}', argv), out)
        self.benches[name] = bench
        return bench

    def start_board(self):
        """Starts ombrel-board on the port it had before (a free one the first time) and the same archive,
        and waits for it to be connected to the broker: it hears only what is published after."""
        self.board_port = self.board_port or free_port()
        self.board = self._start('board', [self.program('ombrel-board'), '--mqtt', f'127.0.0.1:{self.broker_port}',
                                           '--topic', TOPIC, '--db', os.path.join(self.folder, 'board.db'),
                                           '--listen', f'127.0.0.1:{self.board_port}'])
        self._wait_port(self.board, self.board_port)
        wait_for(lambda: json.loads(fetch(self.url + 'api/benches'))['broker']['state'] == 'connected',
                 'the board connected to the broker', describe=self.logs)

    @property
    def url(self):
        return f'http://127.0.0.1:{self.board_port}/'

    def logs(self):
        """The end of every program's output, for a failure's message."""
        seen = set()
        parts = []
        for program in self.programs:
            if program.log in seen:
                continue
            seen.add(program.log)
            parts.append(f'--- {program.name} ({"running" if program.running() else "ended"})\n{tail(program.log)}')
        return '\n'.join(parts)

    def close(self):
        # The benches end first, so that the board and the broker see them go.
        for program in reversed(self.programs):
            program.end(signal.SIGTERM)


class Browser:
    """Headless Chromium on a profile of its own."""

    def __init__(self, folder, width=1280, height=800):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                         f'--user-data-dir={folder}', f'--window-size={width},{height}'):
            options.add_argument(argument)
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        # The page itself gets exactly width x height, whatever the window's frame takes.
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                    {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})

    def close(self):
        self.driver.quit()

    def open(self, url):
        self.driver.get(url)

    def script(self, text, *arguments):
        return self.driver.execute_script(text, *arguments)

    def card(self, name):
        """What the card of bench name shows, or None when there is none."""
        return self.script("""
            const card = [...document.querySelectorAll('#cards .card')].find((c) => c.dataset.bench === arguments[0]);
            if (!card) return null;
            const text = (selector) => { const e = card.querySelector(selector); return e ? e.textContent : null; };
            const result = card.querySelector('.sorting .result');
            const line = card.querySelector('.trend polyline');
            return {
              classes: [...card.classList],
              name: text('.name'), state: text('.state'), value: text('.value'), records: text('.records'),
              sorting: !card.querySelector('.sorting').hidden,
              result: result ? result.textContent : null,
              result_classes: result ? [...result.classList] : [],
              yield: text('.sorting .yield'),
              bins: [...card.querySelectorAll('.bins th')].map((th, i) =>
                [th.textContent, card.querySelectorAll('.bins td')[i].textContent]),
              trend: line ? line.getAttribute('points').split(' ').length : 0,
            };""", name)

    def text(self, element_id):
        return self.script('const e = document.getElementById(arguments[0]); return e ? e.textContent : null;',
                           element_id)

    def count(self, selector):
        return self.script('return document.querySelectorAll(arguments[0]).length', selector)

    def listed_times(self):
        """The times of the records the history lists."""
        return self.script('return [...document.querySelectorAll("#records tbody tr")]'
                           '.map((row) => row.cells[2].textContent)')


def records_of(card):
    """The records counted on a card: (records of the run, archived)."""
    found = re.match(r'(\d+) records in this run.*, (\d+) archived$', card['records'] or '') if card else None
    return (int(found.group(1)), int(found.group(2))) if found else (0, 0)


def record_rows(path):
    """The record lines of a record file (after the column names)."""
    with open(path, encoding='utf-8', newline='') as f:
        lines = f.read().splitlines()
    return lines[lines.index('Time,Mode,Freq.,Value,Q,DF,Theta') + 1:]


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read()


class BoardInABrowser(unittest.TestCase):
    bin_dir = None

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix='ombrel-chromium-')
        cls.addClassCleanup(shutil.rmtree, cls.profile, ignore_errors=True)
        cls.browser = Browser(cls.profile)
        cls.addClassCleanup(cls.browser.close)

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix='ombrel-floor-')
        self.addCleanup(folder.cleanup)
        self.floor = Floor(self.bin_dir, folder.name)
        self.addCleanup(self.floor.close)
        # A page left on the board of the test before would keep reconnecting to a dead port.
        self.addCleanup(self.browser.open, 'about:blank')

    def wait(self, condition, what, timeout=PATIENCE):
        return wait_for(condition, what, timeout, self.floor.logs)

    def card_where(self, name, condition, what, timeout=PATIENCE):
        """Waits until the card of bench name fulfils condition; returns what it shows then."""
        last = {}

        def look():
            last['card'] = self.browser.card(name)
            return last['card'] if last['card'] and condition(last['card']) else None

        return wait_for(look, f'the card of {name!r}: {what}', timeout,
                        lambda: f'the card shows {last.get("card")}\n{self.floor.logs()}')

    def live_card(self, name):
        """Waits for the card of bench name to be online with a value and a record, then for the value to move."""
        first = self.card_where(name, lambda c: 'online' in c['classes'] and c['state'].startswith('online') and
                                c['value'] not in ('', '–') and records_of(c)[0] >= 1,
                                'online, with a value and a record counted')
        self.card_where(name, lambda c: c['value'] != first['value'], f'a value other than {first["value"]!r}')
        return first

    def test_cards_show_each_bench_live_sorted_and_named_as_text(self):
        self.floor.start_board()
        self.floor.add_bench('sorter', sorting=True)
        self.floor.add_bench('plain', scenario='steady')
        self.floor.add_bench(HOSTILE_NAME, seed=2)
        self.browser.open(self.floor.url)

        for name in self.floor.benches:
            with self.subTest(bench=name):
                card = self.live_card(name)
                self.assertEqual(card['name'], name)
                self.assertGreaterEqual(records_of(card)[1], 1, card['records'])
        self.wait(lambda: self.browser.text('counts') == '3 benches: 3 online, 0 offline', 'three benches online')
        self.assertRegex(self.browser.text('broker'), r'^broker: connected to 127\.0\.0\.1:\d+$')

        with self.subTest('sorting'):
            # A resistor between the coils gives no result for a while.
            card = self.card_where('sorter', lambda c: c['sorting'] and c['result'] in ('BIN 1', 'BIN 2', 'OUT'),
                                   'a last result of the limits')
            self.assertIn({'BIN 1': 'bin', 'BIN 2': 'bin', 'OUT': 'out'}[card['result']], card['result_classes'])
            self.assertRegex(card['yield'], r'^yield \d+\.\d % \((\d+) of (\d+) judged\)$')
            counts = dict(card['bins'])
            judged = int(re.search(r'of (\d+) judged', card['yield']).group(1))
            self.assertEqual(sum(int(n) for n in counts.values()), judged, card)
            self.assertTrue({'AUX', 'OUT'} <= counts.keys(), card)
            for name in ('plain', HOSTILE_NAME):
                self.assertFalse(self.browser.card(name)['sorting'], name)

        with self.subTest('a name that looks like markup'):
            card = self.browser.card(HOSTILE_NAME)
            self.assertEqual(card['name'], HOSTILE_NAME)
            self.assertEqual(self.browser.count('#cards img'), 0)
            self.browser.script('location.hash = arguments[0]', '#history/' + urllib.parse.quote(HOSTILE_NAME, ''))
            self.wait(lambda: self.browser.text('history-title') == 'History of ' + HOSTILE_NAME
                      and self.browser.count('#records tbody tr') > 0,
                      'the history of the bench with markup in its name')
            self.assertEqual(self.browser.count('img'), 0)
            with self.assertRaises(NoAlertPresentException):
                self.browser.driver.switch_to.alert.text

    def test_a_bench_killed_outright_goes_offline(self):
        self.floor.start_board()
        bench = self.floor.add_bench('doomed', scenario='steady')
        self.floor.add_bench('survivor', scenario='steady', seed=3)
        self.browser.open(self.floor.url)
        for name in self.floor.benches:
            self.live_card(name)

        bench.logger.end(signal.SIGKILL)
        card = self.card_where('doomed', lambda c: 'offline' in c['classes'], 'offline', OFFLINE_WITHIN)
        self.assertRegex(card['state'], r'^offline since \d\d:\d\d:\d\d \(\d+ s\)$')
        self.assertEqual(self.browser.text('counts'), '2 benches: 1 online, 1 offline')
        self.assertIn('online', self.browser.card('survivor')['classes'])

    def test_history_lists_the_records_and_downloads_the_record_file(self):
        self.floor.start_board()
        bench = self.floor.add_bench('history', sorting=True)
        self.browser.open(self.floor.url)
        self.card_where('history', lambda c: records_of(c)[0] >= 2, 'two records')
        self.assertEqual(bench.logger.end(signal.SIGINT), 0, self.floor.logs())
        rows = record_rows(bench.out)
        self.assertGreaterEqual(len(rows), 2)

        # Into the history as a user goes: a click on the card (its contents are made anew with every event).
        self.browser.driver.find_element('css selector', '#cards .card[data-bench="history"]').click()
        self.wait(lambda: self.browser.text('history-title') == 'History of history', 'the history view')
        times = [row.split(',')[0] for row in rows]
        wait_for(lambda: self.browser.listed_times() == times, f'the records of {times} listed',
                 describe=lambda: f'listed: {self.browser.listed_times()}')
        self.wait(lambda: self.browser.count('#runs a.csv') == 1, 'one run with its record file')
        href = self.browser.script('return document.querySelector("#runs a.csv").href')
        self.assertTrue(href.startswith(self.floor.url + 'api/records.csv?'), href)

        with open(bench.out, 'rb') as f:
            expected = f.read()
        # The run's end may reach the archive a moment after its last record.
        last = {}

        def same():
            last['body'] = fetch(href)
            return last['body'] == expected

        with contextlib.suppress(AssertionError):
            wait_for(same, 'the downloaded record file equal to the bench\'s own', timeout=10)
        self.assertEqual(last['body'].decode('utf-8', 'replace'), expected.decode('utf-8', 'replace'))
        self.assertEqual(last['body'], expected)

    def test_page_comes_back_by_itself_after_the_board_restarts(self):
        self.floor.start_board()
        self.floor.add_bench('steady', scenario='steady')
        self.browser.open(self.floor.url)
        self.live_card('steady')
        # A reload would lose this mark.
        self.browser.script('window.sameDocument = true')

        self.assertEqual(self.floor.board.end(signal.SIGTERM), 0, self.floor.logs())
        self.wait(lambda: self.browser.text('link') == 'page: connection lost; reconnecting',
                  'the page noting the loss')
        stale = self.browser.card('steady')['value']

        self.floor.start_board()
        self.wait(lambda: self.browser.text('link') == 'page: live', 'the page live again')
        self.card_where('steady', lambda c: c['value'] != stale and 'online' in c['classes'],
                        f'online with a value other than {stale!r}')
        self.assertTrue(self.browser.script('return window.sameDocument === true'), 'the page was loaded again')


def take_screenshots(bin_dir, target):
    """Sets up a floor of three benches, one sorting and one killed, and saves the board and a history."""
    with contextlib.ExitStack() as stack:
        folder = stack.enter_context(tempfile.TemporaryDirectory(prefix='ombrel-floor-'))
        floor = Floor(bin_dir, folder)
        stack.callback(floor.close)
        browser = Browser(os.path.join(folder, 'chromium'))
        stack.callback(browser.close)

        floor.start_board()
        floor.add_bench('bench-1', sorting=True)
        floor.add_bench('bench-2', seed=4)
        gone = floor.add_bench('bench-3', seed=5)
        browser.open(floor.url)

        def trend_of(name, points):
            wait_for(lambda: (browser.card(name) or {}).get('trend', 0) >= points, f'a trend of {points} on {name}',
                     timeout=60, describe=floor.logs)

        trend_of('bench-3', 2)
        gone.logger.end(signal.SIGKILL)
        wait_for(lambda: 'offline' in browser.card('bench-3')['classes'], 'bench-3 offline', describe=floor.logs)
        trend_of('bench-1', 3)
        trend_of('bench-2', 3)
        browser.driver.save_screenshot(os.path.join(target, 'board.png'))

        # The history once bench-1 has measured a resistor and another coil as well.
        wait_for(lambda: records_of(browser.card('bench-1'))[0] >= 7, 'seven records on bench-1', timeout=60,
                 describe=floor.logs)
        browser.script('location.hash = "#history/bench-1"')
        wait_for(lambda: browser.count('#records tbody tr') >= 7,
                 'the history of bench-1', describe=floor.logs)
        browser.driver.save_screenshot(os.path.join(target, 'board-history.png'))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--bin', default=os.environ.get('OMBREL_BIN'),
                        help='the folder of ombrel-board, ombrel-log and ombrel-meter-sim (default: $OMBREL_BIN)')
    parser.add_argument('--screenshots', metavar='DIR', help='save board.png and board-history.png into DIR')
    args, rest = parser.parse_known_args()
    if not args.bin:
        parser.error('name the folder of the programs: --bin DIR or $OMBREL_BIN')
    bin_dir = os.path.abspath(args.bin)
    for name in ('ombrel-board', 'ombrel-log', 'ombrel-meter-sim'):
        if not os.access(os.path.join(bin_dir, name), os.X_OK):
            parser.error(f'{name} is not in {bin_dir}')
    if args.screenshots:
        take_screenshots(bin_dir, args.screenshots)
        return
    BoardInABrowser.bin_dir = bin_dir
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
