// Opens a batch's report.html in headless Chromium, 1,400 px wide, and checks
// that it loads without errors, offline; that it shows the forest plot of the
// differences and the distributions, every plot with its axis labels, a title
// that gives n and the builds, and a legend; that nothing runs off the page
// sideways; and that the table of matches sorts by a column it is asked to:
//   node check_report.mjs CHROMIUM REPORT.html
// Exit status 0 when every check holds, 1 otherwise.
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const [chromiumPath, report] = process.argv.slice(2);
const problems = [];
const browser = await chromium.launch({
  executablePath: chromiumPath,
  // Root needs --no-sandbox; the rest keeps Chromium off the (closed) network.
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  // The report needs nothing from any network: every request but the page's own is a fault.
  page.on("request", (r) => { if (!r.url().startsWith("file:")) problems.push("fetched " + r.url()); });
  await page.goto(pathToFileURL(report).href);
  const plots = await page.$$eval("figure.plot svg", (svgs) => svgs.map((s) => {
    const b = s.getBoundingClientRect();
    const text = (sel) => [...s.querySelectorAll(sel)].map((g) => g.textContent.trim()).join(" ");
    return { forest: !!s.closest("#forest"), w: b.width, h: b.height, marks: s.querySelectorAll("path, use, line").length,
             x: text("[id^='xlabel']"), y: text("[id^='ylabel']"), title: text("[id^='title']"),
             legend: s.querySelectorAll("[id^='legend']").length };
  }));
  console.log("plots: " + JSON.stringify(plots.map((p) => ({ forest: p.forest, x: p.x.slice(0, 40), y: p.y, title: p.title }))));
  if (!plots.some((p) => p.forest)) problems.push("no forest plot of the differences");
  if (plots.length < 2) problems.push("no distribution plots beside the forest plot");
  for (const p of plots) {
    if (p.w < 100 || p.h < 100 || p.marks < 5) problems.push("a plot is empty: " + JSON.stringify(p));
    if (!p.x || !p.y) problems.push(`a plot without axis labels: x "${p.x}", y "${p.y}" (${p.title})`);
    if (!/n = \d+/.test(p.title)) problems.push("a plot without n: " + p.title);
    if (!/A = |on both sides/.test(p.title)) problems.push("a plot without the builds' names: " + p.title);
    if (!p.legend) problems.push("a plot without a legend: " + p.title);
  }
  const wide = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, view: window.innerWidth }));
  if (wide.page > wide.view) problems.push(`the page scrolls sideways at 1,400 px: ${wide.page} px wide`);
  const verdict = await page.textContent("#verdict");
  console.log("verdict: " + verdict);
  if (!(verdict || "").trim()) problems.push("no verdict");
  const summary = await page.textContent("#summary");
  if (!/goal difference/.test(summary || "")) problems.push("the summary table is missing");

  // Sorting: the seed column, then the other way; then a figure's column.
  const rows = await page.$$eval("#matches tbody tr", (trs) => trs.length);
  console.log("matches in the table: " + rows);
  if (rows < 2) problems.push("the table of matches has fewer than two rows to sort");
  const column = async (head) => page.evaluate((h) => {
    const th = [...document.querySelectorAll("#matches th[data-col]")].find((e) => e.textContent.trim() === h);
    const col = Number(th.dataset.col);
    return [...document.querySelectorAll("#matches tbody tr")].map((tr) => tr.children[col].dataset.v);
  }, head);
  const seedHead = page.locator("#matches th[data-col]", { hasText: /^seed$/ });
  await seedHead.click();
  const up = (await column("seed")).map(Number);
  await seedHead.click();
  const down = (await column("seed")).map(Number);
  const sorted = (xs, dir) => xs.every((v, i) => i === 0 || dir * (v - xs[i - 1]) >= 0);
  if (!sorted(up, 1) || !sorted(down, -1) || up[0] === down[0] && new Set(up).size > 1)
    problems.push(`sorting by seed: ${up} then ${down}`);
  const wallHead = page.locator("#matches th[data-col]", { hasText: /^wall s$/ });
  await wallHead.click();
  const wall = (await column("wall s")).map(Number);
  if (!sorted(wall, 1)) problems.push(`sorting by wall time: ${wall}`);
  console.log(`sorted by seed both ways (${up} / ${down}) and by wall time`);
} finally {
  await browser.close();
}
for (const p of problems) console.log("FAILED: " + p);
process.exit(problems.length ? 1 : 0);
