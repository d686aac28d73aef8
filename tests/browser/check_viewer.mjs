// Opens match.html pages in headless Chromium and checks each against its match
// log (the .jsonl beside it) and, where there is one, the .expect.json beside it
// (team names and further timeline marks to find):
//   node check_viewer.mjs CHROMIUM PAGE.html...
// Prints what it measured; exit status 0 when every check holds, 1 otherwise.
import { existsSync, readFileSync, statSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const [chromiumPath, ...pages] = process.argv.slice(2);
const COLOURS = { left: [0x1e, 0x88, 0xe5], right: [0xe5, 0x39, 0x35] };
const DOWN_COLOURS = { left: [0x0d, 0x3c, 0x6e], right: [0x6e, 0x12, 0x10] };

const failures = [];
let current = "";
function expect(cond, what) {
  if (!cond) failures.push(current + ": " + what);
  return cond;
}

function readLog(path) {
  const cycles = [];
  for (const line of readFileSync(path, "utf8").split("\n")) {
    if (!line.trim()) continue;
    const rec = JSON.parse(line);
    if (Array.isArray(rec.robots)) cycles.push(rec);
  }
  return cycles;
}

// The first cycle where a robot goes down after standing.
function firstFall(cycles) {
  const wasDown = new Map();
  for (let i = 0; i < cycles.length; i++) {
    for (const r of cycles[i].robots) {
      const key = r.team + r.unum;
      if (r.down && wasDown.get(key) === false) return { cycle: i, team: r.team, unum: r.unum };
      wasDown.set(key, r.down);
    }
  }
  return null;
}

function near(rgb, want, tol = 40) {
  return rgb.every((v, i) => Math.abs(v - want[i]) <= tol);
}

async function checkPage(browser, htmlPath) {
  const logPath = htmlPath.replace(/\.html$/, ".jsonl"), expectPath = htmlPath.replace(/\.html$/, ".expect.json");
  const extra = existsSync(expectPath) ? JSON.parse(readFileSync(expectPath, "utf8")) : {};
  const cycles = readLog(logPath);
  const fall = firstFall(cycles);
  if (!expect(fall, "the match log has no fall to look for (did the push knock anyone over?)")) return;
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("request", (r) => { if (!r.url().startsWith("file:") && !r.url().startsWith("data:")) errors.push("network request: " + r.url()); });

  const t0 = Date.now();
  await page.goto(pathToFileURL(htmlPath).href);
  await page.waitForSelector("body[data-ready], body[data-error]", { timeout: 30000 });
  const opened = Date.now() - t0;
  const error = await page.evaluate(() => window.matchViewer.error);
  if (!expect(!error, "the page did not load the match: " + error)) return;
  const loadMs = await page.evaluate(() => window.matchViewer.loadMs);
  console.log(`${current}: ${(statSync(htmlPath).size / 1024).toFixed(0)} KiB, ${cycles.length} cycles; ` +
              `opened in ${opened} ms (unpacking and building the frames ${loadMs.toFixed(0)} ms)`);

  // Reads canvas pixels (in CSS pixels of the canvas) as [r, g, b].
  const pixels = (points) => page.evaluate((pts) => {
    const c = document.getElementById("field"), g = c.getContext("2d");
    const s = c.width / c.getBoundingClientRect().width;
    return pts.map(([x, y]) => Array.from(g.getImageData(Math.round(x * s), Math.round(y * s), 1, 1).data.slice(0, 3)));
  }, points);

  // The chosen time: ten cycles into the first fall, the fallen robot lies down.
  const chosen = Math.min(cycles.length - 1, fall.cycle + 10);
  const rec = cycles[chosen];
  const state = await page.evaluate((t) => window.matchViewer.seek(t), rec.t);
  expect(state.cycle === chosen, `seeking to ${rec.t} s showed cycle ${state.cycle}, not ${chosen}`);
  expect(Math.abs(state.gt - rec.gt) < 1e-6 && state.playMode === rec.pm &&
         state.score[0] === rec.score[0] && state.score[1] === rec.score[1],
         `the page shows game time ${state.gt}, ${state.playMode}, ${state.score} where the log has ${rec.gt}, ${rec.pm}, ${rec.score}`);
  const drawn = await page.evaluate(() => window.matchViewer.drawn());
  const header = await page.evaluate(() => ({
    clock: document.getElementById("clock").textContent, mode: document.getElementById("playmode").textContent,
  }));
  expect(header.clock.startsWith(rec.gt.toFixed(2)) && header.mode === rec.pm,
         `the header shows "${header.clock}" and "${header.mode}" at game time ${rec.gt} (${rec.pm})`);

  // The field: grass inside, the halfway line white.
  // The page's mapping of field metres to canvas pixels (y up on the field, down on the canvas).
  const field = await page.evaluate(() => window.matchViewer.field());
  field.toCanvas = (x, y) => [field.cx + x * field.scale, field.cy - y * field.scale];
  const [grass, halfway] = await pixels([field.toCanvas(-field.length / 4, field.width / 4 + 0.13),
                                         field.toCanvas(0, field.width / 2 - 0.2)]);
  expect(grass[1] > grass[0] + 40 && grass[1] > grass[2] + 40, `no grass inside the field (pixel ${grass})`);
  expect(halfway.every((v) => v > 200), `no halfway line where it belongs (pixel ${halfway})`);

  // Every robot of the log is drawn where the log has it, in its team's colour.
  expect(drawn.robots.length === rec.robots.length,
         `${drawn.robots.length} robots drawn, the log has ${rec.robots.length}`);
  for (const r of rec.robots) {
    const d = drawn.robots.find((q) => q.team === r.team && q.unum === r.unum);
    if (!expect(d, `${r.team} #${r.unum} is not drawn`)) continue;
    const [ex, ey] = field.toCanvas(r.x, r.y);
    expect(Math.abs(d.x - r.x) < 0.0015 && Math.abs(d.y - r.y) < 0.0015 && d.down === r.down &&
           Math.abs(d.px - ex) < 0.5 && Math.abs(d.py - ey) < 0.5,
           `${r.team} #${r.unum} drawn at (${d.x}, ${d.y}) down ${d.down}, the log has (${r.x}, ${r.y}) down ${r.down}`);
    // A point inside the figure clear of its number: beside the disc's centre,
    // or toward the feet of a lying body.
    const a = r.yaw * Math.PI / 180;
    const probe = r.down ? [d.px - Math.cos(a) * d.radius, d.py + Math.sin(a) * d.radius] : [d.px - 0.75 * d.radius, d.py];
    const [rgb] = await pixels([probe]);
    const want = (r.down ? DOWN_COLOURS : COLOURS)[r.team];
    expect(near(rgb, want), `${r.team} #${r.unum} (down ${r.down}): pixel ${rgb} where its figure should be (${want})`);
  }
  const b = rec.ball;
  expect(Math.abs(drawn.ball.x - b[0]) < 0.0015 && Math.abs(drawn.ball.y - b[1]) < 0.0015,
         `the ball drawn at (${drawn.ball.x}, ${drawn.ball.y}), the log has (${b[0]}, ${b[1]})`);
  console.log(`at server time ${rec.t} s (game time ${rec.gt} s): ${drawn.robots.length} robots drawn where the log has them, ` +
              `${fall.team} #${fall.unum} lying down`);

  // The timeline marks the fall where the log has it, at the right place on the track.
  const marks = await page.evaluate(() => window.matchViewer.marks());
  const t = cycles[fall.cycle].t;
  const mark = marks.find((m) => m.kind === "fall" && m.team === fall.team && m.unum === fall.unum && Math.abs(m.t - t) < 0.011);
  expect(mark, `no fall mark for ${fall.team} #${fall.unum} at ${t} s (marks: ${JSON.stringify(marks.slice(0, 10))})`);
  const box = await page.evaluate(([team, unum, tt]) => {
    const el = [...document.querySelectorAll(".mark.fall")].find((e) => e.dataset.team === team &&
      Number(e.dataset.unum) === unum && Math.abs(Number(e.dataset.t) - tt) < 0.011);
    const tl = document.getElementById("timeline").getBoundingClientRect();
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { centre: r.left + r.width / 2, left: tl.left, width: tl.width, visible: r.height > 0 && r.width > 0 };
  }, [fall.team, fall.unum, t]);
  if (expect(box, "the fall mark is not on the page")) {
    const want = box.left + box.width * (t - cycles[0].t) / (cycles[cycles.length - 1].t - cycles[0].t);
    expect(box.visible && Math.abs(box.centre - want) < 3, `the fall mark sits at x ${box.centre}, the fall's time is at x ${want}`);
  }
  console.log(`timeline: ${marks.length} marks (${["fall", "getup", "kick", "goal"].map((k) =>
    `${marks.filter((m) => m.kind === k).length} ${k}`).join(", ")}), the fall at ${t} s among them`);

  if (extra.teams) {
    const shown = await page.evaluate(() => [document.getElementById("team-left").textContent,
                                             document.getElementById("team-right").textContent]);
    expect(shown[0] === extra.teams[0] && shown[1] === extra.teams[1], `team names shown as ${JSON.stringify(shown)}`);
  }
  for (const want of extra.marks || []) {
    expect(marks.some((m) => m.kind === want.kind && Math.abs(m.t - want.t) < 0.011 &&
                             (want.text === undefined || m.text.includes(want.text))),
           `no ${want.kind} mark at ${want.t} s`);
  }

  // What the robots believed: a ghost where each thought it stood, a line to
  // its target ending in a cross in its team's colour, its role.
  if (extra.ghosts) {
    await page.evaluate((t) => window.matchViewer.seek(t), extra.ghosts.t);
    const got = (await page.evaluate(() => window.matchViewer.drawn())).ghosts;
    expect(got.length === extra.ghosts.robots.length, `${got.length} ghosts drawn, the debug log has ${extra.ghosts.robots.length}`);
    for (const want of extra.ghosts.robots) {
      const g = got.find((q) => q.team === want.team && q.unum === want.unum);
      if (!expect(g, `no ghost of ${want.team} #${want.unum}`)) continue;
      const [ex, ey] = field.toCanvas(want.x, want.y);
      expect(Math.abs(g.x - want.x) < 0.0015 && Math.abs(g.y - want.y) < 0.0015 && Math.abs(g.px - ex) < 0.5 &&
             Math.abs(g.py - ey) < 0.5 && Math.abs(g.heading - want.heading) < 0.05 && g.role === want.role,
             `${want.team} #${want.unum}'s ghost drawn as ${JSON.stringify(g)}, the debug log has ${JSON.stringify(want)}`);
      expect(JSON.stringify(g.target || null) === JSON.stringify(want.target) &&
             JSON.stringify(g.ball || null) === JSON.stringify(want.ball),
             `${want.team} #${want.unum}'s target ${JSON.stringify(g.target)} and ball ${JSON.stringify(g.ball)}`);
      if (want.target) {
        const [rgb] = await pixels([[g.tpx, g.tpy]]);
        expect(near(rgb, COLOURS[want.team], 60), `the target's cross: pixel ${rgb} at its centre`);
      }
    }
    await page.keyboard.press("b");
    const hidden = (await page.evaluate(() => window.matchViewer.seek(window.matchViewer.state().t) &&
                                        window.matchViewer.drawn())).ghosts;
    expect(hidden.length === 0, "the key b hides the beliefs");
    await page.keyboard.press("b");
    console.log(`beliefs: ${got.length} ghosts drawn where the debug log puts them, with targets and roles`);
  }

  // The address names the moment: a page opened at #t=<game time> shows the
  // first cycle of that game time, and the address follows the timeline.
  {
    const at = cycles[Math.min(cycles.length - 1, fall.cycle + 10)];
    const want = cycles.findIndex((c) => c.gt >= at.gt - 1e-9);
    const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    other.on("pageerror", (e) => errors.push(String(e)));
    await other.goto(pathToFileURL(htmlPath).href + "#t=" + at.gt.toFixed(2));
    await other.waitForSelector("body[data-ready], body[data-error]", { timeout: 30000 });
    const opened = await other.evaluate(() => window.matchViewer.state());
    const shown = await other.evaluate(() => window.matchViewer.drawn());
    const c = cycles[want];
    expect(opened.cycle === want && Math.abs(opened.gt - c.gt) < 1e-6,
           `opened at #t=${at.gt.toFixed(2)}: cycle ${opened.cycle} (game time ${opened.gt}), not ${want} (${c.gt})`);
    expect(c.robots.every((r) => shown.robots.some((d) => d.team === r.team && d.unum === r.unum &&
                                                      Math.abs(d.x - r.x) < 0.0015 && Math.abs(d.y - r.y) < 0.0015)),
           "opened at a moment, the robots stand where the log has them then");
    const later = cycles[Math.min(cycles.length - 1, want + 60)];
    await other.evaluate((t) => window.matchViewer.seek(t), later.t);
    const hash = await other.evaluate(() => location.hash);
    expect(hash === "#t=" + later.gt.toFixed(2), `after going to game time ${later.gt} the address says ${hash}`);
    await other.evaluate(() => { location.hash = "#t=0"; });
    await other.waitForFunction(() => window.matchViewer.state().cycle === 0, null, { timeout: 5000 }).catch(() => {});
    expect((await other.evaluate(() => window.matchViewer.state().cycle)) === 0, "an address changed by hand goes there");
    await other.close();
    console.log(`address: opened at #t=${at.gt.toFixed(2)} on that moment; the address follows the timeline`);
  }

  // Controls: the play button plays at the chosen speed, space pauses, the arrow
  // steps a second, a click on the timeline goes there.
  // Played until a second of match time has gone by, however slowly a busy
  // machine draws: never faster than the chosen speed (an upper bound only).
  await page.evaluate((s) => window.matchViewer.seek(s), cycles[0].t + 1);
  await page.click("button.speed[data-speed='4']");
  const wallStart = await page.evaluate(() => performance.now());
  await page.click("#play");
  await page.waitForFunction((from) => window.matchViewer.state().t >= from + 1, cycles[0].t + 1,
                             { timeout: 60000 });
  await page.keyboard.press("Space");
  const wall = (await page.evaluate(() => performance.now()) - wallStart) / 1000;
  const played = await page.evaluate(() => window.matchViewer.state());
  expect(!played.playing && played.speed === 4, `after play and space: playing ${played.playing}, speed ${played.speed}`);
  const advanced = played.t - (cycles[0].t + 1);
  expect(advanced <= 4 * wall + 0.05, `playing at 4x for ${wall.toFixed(2)} s advanced ${advanced.toFixed(2)} s of match time`);
  await page.waitForTimeout(200);
  const paused = await page.evaluate(() => window.matchViewer.state());
  expect(paused.t === played.t, "time went on after pausing");
  await page.keyboard.press("ArrowRight");
  const stepped = await page.evaluate(() => window.matchViewer.state());
  expect(Math.abs(stepped.t - played.t - 1) < 0.021, `the right arrow moved from ${played.t} to ${stepped.t}`);
  const tl = await page.locator("#timeline").boundingBox();
  await page.mouse.click(tl.x + tl.width * 0.75, tl.y + tl.height / 2);
  const scrubbed = await page.evaluate(() => window.matchViewer.state());
  const wantT = scrubbed.start + 0.75 * (scrubbed.end - scrubbed.start);
  expect(Math.abs(scrubbed.t - wantT) < 0.1, `a click at 3/4 of the timeline went to ${scrubbed.t} s, not ${wantT.toFixed(2)} s`);
  console.log(`controls: ${wall.toFixed(2)} s of play at 4x advanced ${advanced.toFixed(2)} s; pause, arrow and timeline click work`);

  expect(errors.length === 0, "the page logged errors: " + errors.join(" | "));
  await page.close();
}

const browser = await chromium.launch({
  executablePath: chromiumPath,
  // Root needs --no-sandbox; the rest keeps Chromium off the (closed) network.
  // Playwright gives it a new empty profile of its own.
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  for (const html of pages) {
    current = html;
    await checkPage(browser, html).catch((e) => failures.push(current + ": " + (e && e.stack || e)));
  }
} finally {
  await browser.close();
}

if (failures.length) {
  for (const f of failures) console.log("FAILED: " + f);
  process.exit(1);
}
console.log("ok");
