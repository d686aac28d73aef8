// Opens a batch's report.html in headless Chromium and checks that it loads
// without errors, offline, and shows its plots and its table of matches:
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
  const page = await browser.newPage();
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  // The report needs nothing from any network: every request but the page's own is a fault.
  page.on("request", (r) => { if (!r.url().startsWith("file:")) problems.push("fetched " + r.url()); });
  await page.goto(pathToFileURL(report).href);
  const plots = await page.$$eval("figure.plot svg", (svgs) => svgs.map((s) => {
    const b = s.getBoundingClientRect();
    return { w: b.width, h: b.height, marks: s.querySelectorAll("path, use, line").length };
  }));
  console.log("plots: " + JSON.stringify(plots));
  if (plots.length !== 4) problems.push("expected 4 plots, found " + plots.length);
  for (const p of plots) if (p.w < 100 || p.h < 100 || p.marks < 5) problems.push("a plot is empty: " + JSON.stringify(p));
  const rows = await page.$$eval("#matches tr", (trs) => trs.length - 1);
  console.log("matches in the table: " + rows);
  if (rows < 1) problems.push("the table of matches is empty");
  const summary = await page.textContent("#summary");
  if (!/goal difference/.test(summary || "")) problems.push("the summary table is missing");
} finally {
  await browser.close();
}
for (const p of problems) console.log("FAILED: " + p);
process.exit(problems.length ? 1 : 0);
