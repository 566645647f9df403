// The buyer's journey in Debian's Chromium: the sample site, the sandbox's checkout page and each
// outcome, checked against what paydesk prints.
//
// Environment: PAYDESK_BIN, PAYDESK_SANDBOX_BIN (default: beside PAYDESK_BIN), PAYDESK_SOURCE_DIR
// (for the sample site), CHROMIUM (default: chromium on PATH), PAYDESK_SCREENSHOTS (default:
// screenshots/ beside PAYDESK_BIN).
import assert from "node:assert/strict";
import fs from "node:fs";
import crypto from "node:crypto";
import http from "node:http";
import net from "node:net";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { APPID, APPKEY, removeTemporary, startPaydesk, startSandbox } from "./programs.js";

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCE_DIR = process.env.PAYDESK_SOURCE_DIR || path.resolve(here, "..", "..");
const BIN = process.env.PAYDESK_BIN || path.join(SOURCE_DIR, "build", "paydesk");
const SANDBOX_BIN =
  process.env.PAYDESK_SANDBOX_BIN || path.join(path.dirname(BIN), "paydesk-sandbox");
const SCREENSHOTS = process.env.PAYDESK_SCREENSHOTS || path.join(path.dirname(BIN), "screenshots");
const HOME = "http://127.0.0.1:888/";
const SANDBOX = "http://127.0.0.1:8999";
const GATEWAY = `${SANDBOX}/gateway`;
const CHECKOUT = /^http:\/\/127\.0\.0\.1:8999\/checkout\?token=[0-9a-f]{32}$/;
const SIZES = [
  ["desktop", 1366, 768],
  ["phone", 390, 844],
  ["small", 320, 640],
];
const OK_LINE = "成功校验通知到账";
const SIGNATURE = /^[0-9a-f]{32}$/;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error("no chromium on PATH: install Debian's chromium or set CHROMIUM");
}

let paydesk;
let sandbox;
let browser;

before(async () => {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  paydesk = startPaydesk(BIN, SOURCE_DIR);
  sandbox = startSandbox(SANDBOX_BIN);
  await Promise.all([paydesk.ready(), sandbox.ready()]);
  // Chromium's own sandbox cannot start as root; playwright then passes --no-sandbox.
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
  });
});

after(async () => {
  if (browser) await browser.close();
  for (const program of [paydesk, sandbox]) if (program) removeTemporary(program);
});

// A page at the given size; axe-core is injected later, past the sandbox's script policy. Every
// console error and every answer of 400 or more is collected in page.problems.
async function newPage(width = 1366, height = 768, options = {}) {
  const context = await browser.newContext({
    viewport: { width, height },
    bypassCSP: true,
    locale: "zh-CN",
    ...options,
  });
  const page = await context.newPage();
  page.problems = [];
  page.on("dialog", (dialog) => {
    throw new Error(`a script opened a dialog: ${dialog.message()}`);
  });
  page.on("console", (message) => {
    if (message.type() === "error") page.problems.push(`console: ${message.text()}`);
  });
  page.on("response", (response) => {
    if (response.status() >= 400) page.problems.push(`${response.status()} ${response.url()}`);
  });
  return page;
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`), fullPage: true });
}

// The page as it stands at each of the three sizes, in screenshots named name-desktop etc.,
// with no horizontal scrolling at any of them.
async function screenshots(page, name) {
  const original = page.viewportSize();
  for (const [size, width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await assertNoHorizontalOverflow(page);
    await screenshot(page, `${name}-${size}`);
  }
  await page.setViewportSize(original);
}

// Rewrites the data-gateway of the sample page paydesk serves (read on every request), for the
// length of fn.
async function withGateway(address, fn) {
  const file = path.join(paydesk.tmp, "work", "web", "main.html");
  const original = fs.readFileSync(file, "utf8");
  fs.writeFileSync(file, original.replace(/data-gateway="[^"]*"/, `data-gateway="${address}"`));
  try {
    return await fn();
  } finally {
    fs.writeFileSync(file, original);
  }
}

async function assertNoAxeViolations(page) {
  await page.addScriptTag({ path: require.resolve("axe-core/axe.min.js") });
  const results = await page.evaluate(() => window.axe.run(document));
  const found = results.violations.map(
    (v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
  );
  assert.deepEqual(found, [], `axe-core on ${page.url()}`);
}

async function assertNoHorizontalOverflow(page) {
  const { scrollWidth, innerWidth } = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth: window.innerWidth,
  }));
  assert.ok(scrollWidth <= innerWidth, `${page.url()} is ${scrollWidth} px wide at ${innerWidth}`);
}

// From the home page to the checkout page; returns /pay's reply.
async function toCheckout(page, money = "0.01") {
  await page.goto(HOME);
  await page.getByLabel("金额（元）").fill(money);
  // Read on the way, as the body is gone once the page has moved on to the platform.
  let data;
  await page.route("**/pay", async (route) => {
    const response = await route.fetch();
    data = (await response.json()).data;
    await route.fulfill({ response });
  });
  await page.getByRole("button", { name: "立即支付" }).click();
  await page.waitForURL(CHECKOUT);
  await page.unroute("**/pay");
  return data;
}

// The lines paydesk printed between the request signature of data and a later marker request,
// so that a count of lines is exact however slowly the output arrives.
async function paydeskLinesAfter(page, data) {
  const marker = await page.request.post(`${HOME}pay`, { form: { money: "0.02", paytype: "1" } });
  const markerKey = (await marker.json()).data.key;
  const lines = await paydesk.stdout.waitFor(0, (all) => all.includes(markerKey), "the marker");
  assert.ok(lines.includes(data.key), `paydesk printed the request signature ${data.key}`);
  return lines.slice(lines.indexOf(data.key) + 1, lines.indexOf(markerKey));
}

// Presses the outcome's button, opening the test panel first for a failure.
async function decide(page, buttonName, field) {
  const button = page.getByRole("button", { name: buttonName });
  if (!(await button.isVisible())) await page.getByText("测试面板").click();
  if (field) await page.getByLabel("缺少的字段").selectOption(field);
  await button.click();
  await page.waitForURL(/\/returnpage\?orderid=/);
}

// A merchant whose answer to the first notification waits until release() (and, so that no
// test hangs, until a second notification arrives): a post made meanwhile reaches the sandbox
// while the first is still being carried out. notifications: the bodies received.
async function slowMerchant() {
  const merchant = { notifications: [], held: [] };
  merchant.server = http.createServer((req, res) => {
    if (req.method === "GET") {
      // Asked by the page under test: whether the first notification is here.
      res.setHeader("Access-Control-Allow-Origin", "*");
      return res.end(merchant.notifications.length ? "yes" : "no");
    }
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      merchant.notifications.push(body);
      merchant.held.push(res);
      if (merchant.notifications.length > 1) merchant.release();
    });
  });
  merchant.release = () => {
    for (const res of merchant.held.splice(0)) res.end();
  };
  await new Promise((resolve) => merchant.server.listen(0, "127.0.0.1", resolve));
  merchant.nodifyurl = `http://127.0.0.1:${merchant.server.address().port}/nodify`;
  merchant.arrived = `http://127.0.0.1:${merchant.server.address().port}/arrived`;
  return merchant;
}

// A payment request signed as paydesk signs one, for a merchant of the test's own.
function signedRequest(nodifyurl) {
  const fields = {
    appid: APPID,
    goodsname: "go商品",
    keystring1: "key1",
    keystring2: "key2",
    money: "0.01",
    nodifyurl,
    orderid: crypto.randomBytes(16).toString("hex"),
    paytype: "1",
    returnurl: `${HOME}returnpage`,
  };
  const signed = [APPID, APPKEY, fields.goodsname, fields.keystring1, fields.keystring2,
    fields.money, nodifyurl, fields.orderid, fields.paytype, fields.returnurl].join("");
  fields.key = crypto.createHash("md5").update(signed, "utf8").digest("hex");
  return fields;
}

// Posts fields to the gateway from the page, as a merchant's page does.
async function postToGateway(page, fields) {
  await page.evaluate(
    ([gateway, data]) => {
      const form = document.createElement("form");
      form.method = "post";
      form.action = gateway;
      for (const [name, value] of Object.entries(data)) {
        const input = document.createElement("input");
        input.name = name;
        input.value = value;
        form.appendChild(input);
      }
      document.body.appendChild(form);
      form.submit();
    },
    [GATEWAY, fields],
  );
}

// Resolves once the sandbox has printed a line holding text since offset.
function sandboxPrinted(offset, text) {
  return sandbox.stdout.waitFor(offset, (lines) => lines.some((l) => l.includes(text)), text);
}

// A new page on the checkout page of an order whose merchant is merchant.
async function checkoutFor(merchant) {
  const page = await newPage();
  await page.goto(HOME);
  const fields = signedRequest(merchant.nodifyurl);
  await postToGateway(page, fields);
  await page.waitForURL(CHECKOUT);
  return { page, fields };
}

// Presses button, and again while the sandbox still carries out the first press (its merchant
// has not answered yet), as a hurried double-click does; waits for the sandbox's line that tells
// of the second, then lets the merchant answer. Returns once the browser shows the second's answer.
// The page presses the second time itself: Playwright does not act on a page whose navigation
// is under way.
async function pressTwice(page, button, merchant, secondLine) {
  const before = sandbox.stdout.text.length;
  const shown = page.waitForEvent("load");
  await button.evaluate((element, arrived) => {
    element.click();
    const again = () =>
      fetch(arrived)
        .then((reply) => reply.text())
        .then((text) => (text === "yes" ? element.click() : setTimeout(again, 20)));
    again();
  }, merchant.arrived);
  await sandboxPrinted(before, secondLine);
  merchant.release();
  await shown;
}

// The newest row of /events, opened.
async function newestEvent(page) {
  await page.goto(`${SANDBOX}/events`);
  const newest = page.locator("ol.events > li").first();
  await newest.locator("summary").click();
  return newest;
}

async function eventCount(page) {
  const reply = await page.request.get("http://127.0.0.1:8999/events.json");
  return (await reply.json()).events.length;
}

describe("the whole journey", () => {
  test("home page, checkout page, pay, return page, and paydesk's verdict", async () => {
    const page = await newPage();
    await page.goto(HOME);
    const description = page.locator('meta[name="description"]');
    const text = await description.getAttribute("content");
    assert.ok(text.length > 10, "the home page describes itself");
    await assertNoAxeViolations(page);
    await screenshots(page, "home");

    const data = await toCheckout(page);
    const payee = await page.locator("h1").innerText();
    for (const shown of [APPID, "¥0.01"])
      assert.ok(payee.includes(shown), `the heading shows ${shown}: ${payee}`);
    const facts = await page.locator("dl").first().innerText();
    for (const shown of ["go商品", "扫码支付", data.orderid])
      assert.ok(facts.includes(shown), `the checkout page shows ${shown}: ${facts}`);
    assert.equal(await page.locator("html").getAttribute("lang"), "zh-CN");
    assert.ok(await page.getByText("TEST", { exact: true }).isVisible(), "the TEST badge");
    assert.ok(await page.locator('meta[name="description"]').count(), "a description");
    // The failures wait in a closed panel; the buyer sees one primary button and a cancel link.
    assert.equal(await page.locator("details.test-panel").getAttribute("open"), null);
    assert.ok(!(await page.getByRole("button", { name: "通知签名被篡改" }).isVisible()));
    assert.equal(await page.getByRole("button", { name: "确认支付 ¥0.01" }).count(), 1);
    assert.equal(await page.locator("button.primary").count(), 1);
    await assertNoAxeViolations(page);
    await screenshots(page, "checkout");
    await page.getByText("测试面板").click();
    await assertNoAxeViolations(page);
    await screenshots(page, "checkout-test-panel");

    await decide(page, "确认支付");
    assert.equal(page.url(), `${HOME}returnpage?orderid=${data.orderid}`);
    assert.ok((await page.textContent("body")).includes(data.orderid));
    await screenshot(page, "return");
    assert.match(data.key, SIGNATURE);
    assert.deepEqual(await paydeskLinesAfter(page, data), [OK_LINE]);
    // No error on the way: the platform's check answered, the icon was there.
    assert.deepEqual(page.problems, []);
  });

  test("Back, Reload and Forward after paying show the order paid, never paid again", async () => {
    const page = await newPage();
    const events = await eventCount(page);
    const data = await toCheckout(page);
    const checkout = page.url();
    await decide(page, "确认支付");
    const returnPage = page.url();
    assert.deepEqual(await paydeskLinesAfter(page, data), [OK_LINE]);

    await page.goBack();
    assert.equal(page.url(), checkout);
    const shown = async () => {
      const main = await page.textContent("main");
      assert.ok(main.includes("这笔订单已支付"), main);
      assert.ok(main.includes(data.orderid), main);
      assert.equal(await page.getByRole("button", { name: /确认支付/ }).count(), 0);
      assert.equal(
        await page.getByRole("link", { name: "返回商户" }).getAttribute("href"),
        `${HOME}returnpage?orderid=${data.orderid}`,
      );
    };
    await shown();
    await assertNoAxeViolations(page);
    await screenshots(page, "checkout-paid");
    await page.reload();
    await shown();
    await page.goBack(); // the home page, where a new order starts
    assert.equal(page.url(), HOME);
    await page.goForward();
    await page.goForward();
    assert.equal(page.url(), returnPage);
    assert.ok((await page.textContent("body")).includes(data.orderid));
    await page.goBack();
    await shown();
    await page.getByRole("link", { name: "返回商户" }).click();
    await page.waitForURL(returnPage);

    const verdicts = (await paydeskLinesAfter(page, data)).filter((line) => !SIGNATURE.test(line));
    assert.deepEqual(verdicts, [OK_LINE], "paid once");
    assert.equal(await eventCount(page), events + 1);
    assert.deepEqual(page.problems, []);
  });

  test("the pages' own content policies let a payment through, without an error", async () => {
    const page = await newPage(390, 844, { bypassCSP: false });
    const data = await toCheckout(page, "2.50");
    await decide(page, "确认支付");
    assert.deepEqual(await paydeskLinesAfter(page, data), [OK_LINE]);
    await page.goBack();
    await newestEvent(page);
    await page.goto(`${SANDBOX}/explain`);
    assert.deepEqual(page.problems, []);
  });

  test("a decision posted twice (a double-click) pays once and says so", async () => {
    const merchant = await slowMerchant();
    try {
      const { page, fields } = await checkoutFor(merchant);
      const pay = page.getByRole("button", { name: "确认支付" });
      await pressTwice(page, pay, merchant, "refused: this order was decided already");
      // The browser shows the answer to the second post: the order at its address, paid, with
      // the way back.
      assert.match(page.url(), CHECKOUT);
      const main = await page.textContent("main");
      assert.ok(main.includes("这笔订单已支付"), main);
      assert.equal(
        await page.getByRole("link", { name: "返回商户" }).getAttribute("href"),
        `${HOME}returnpage?orderid=${fields.orderid}`,
      );
      await assertNoAxeViolations(page);
      await screenshots(page, "checkout-pressed-twice");
      await sandboxPrinted(0, `"${fields.orderid}": buyer redirected`);
      assert.equal(merchant.notifications.length, 1, "notified once");
    } finally {
      merchant.release();
      merchant.server.close();
    }
  });
});

describe("the failure outcomes", () => {
  const cases = [
    {
      button: "通知签名被篡改",
      check(lines) {
        assert.equal(lines.length, 2, lines.join("\n"));
        for (const line of lines) assert.match(line, SIGNATURE);
        assert.notEqual(lines[0], lines[1]);
      },
    },
    {
      button: "通知缺少字段",
      field: "realmoney",
      check(lines, errors) {
        assert.deepEqual(lines, []);
        const abandon = /http: panic serving 127\.0\.0\.1:\d+: missing form field "realmoney"$/;
        assert.ok(errors.some((line) => abandon.test(line)), errors.join("\n"));
      },
    },
    // Correctly signed: paydesk's verdict is on the signature, whatever the amount.
    { button: "实付金额不同（少付）", check: (lines) => assert.deepEqual(lines, [OK_LINE]) },
    { button: "通知发送两次", check: (lines) => assert.deepEqual(lines, [OK_LINE, OK_LINE]) },
    { button: "通知未送达", check: (lines) => assert.deepEqual(lines, []) },
  ];
  for (const { button, field, check } of cases) {
    test(`${button}${field ? ` (${field})` : ""}`, async () => {
      const page = await newPage();
      const errorsBefore = paydesk.stderr.text.length;
      const data = await toCheckout(page);
      await decide(page, button, field);
      assert.equal(page.url(), `${HOME}returnpage?orderid=${data.orderid}`);
      const lines = await paydeskLinesAfter(page, data);
      check(lines, paydesk.stderr.linesSince(errorsBefore));
    });
  }

  test("cancel sends no notification, goes back to the merchant, and stays cancelled", async () => {
    const page = await newPage();
    const events = await eventCount(page);
    const data = await toCheckout(page);
    await decide(page, "取消支付");
    assert.deepEqual(await paydeskLinesAfter(page, data), []);
    assert.equal(await eventCount(page), events);
    await page.goBack();
    assert.ok((await page.textContent("main")).includes("这笔订单已取消"));
    await assertNoAxeViolations(page);
    await screenshots(page, "checkout-cancelled");
  });

  test("resend from the event log gives one more verdict", async () => {
    const page = await newPage();
    const data = await toCheckout(page);
    await decide(page, "通知未送达");
    const newest = await newestEvent(page);
    assert.ok((await newest.innerText()).includes(data.orderid));
    assert.ok((await newest.innerText()).includes("未发送"));
    await assertNoAxeViolations(page);
    await screenshots(page, "events");
    const before = paydesk.stdout.text.length;
    await newest.getByRole("button", { name: "重发" }).click();
    await page.waitForURL(`${SANDBOX}/events`);
    await paydesk.stdout.waitFor(before, (lines) => lines.includes(OK_LINE), "the verdict");
    assert.deepEqual(await paydeskLinesAfter(page, data), [OK_LINE]);
    const row = page.locator("ol.events > li").first();
    assert.ok((await row.innerText()).includes("resend"));
    assert.ok((await row.innerText()).includes("成功 200"));
    assert.equal(await row.locator('[lang="en"]').first().innerText(), "resend");
    const time = await row.locator("time").innerText();
    assert.match(time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC[+-]\d\d:\d\d$/);
  });
});

describe("the event log's resend button", () => {
  test("pressed twice while the first resend is under way, it resends once", async () => {
    const merchant = await slowMerchant();
    try {
      const { page, fields } = await checkoutFor(merchant);
      await decide(page, "通知未送达");
      const newest = await newestEvent(page);
      assert.ok((await newest.innerText()).includes(fields.orderid));
      const resend = newest.getByRole("button", { name: "重发" });
      await pressTwice(page, resend, merchant, "was resent from this page already");
      assert.equal(page.url(), `${SANDBOX}/events`);
      await sandboxPrinted(0, `"${fields.orderid}": notification sent`);
      assert.equal(merchant.notifications.length, 1, "resent once");
      const events = (await (await page.request.get(`${SANDBOX}/events.json`)).json()).events;
      const resent = events.filter((e) => e.orderid === fields.orderid && e.outcome === "resend");
      assert.equal(resent.length, 1);
    } finally {
      merchant.release();
      merchant.server.close();
    }
  });
});

describe("what the buyer is shown", () => {
  test("no horizontal scrolling on a phone, and the amount on one line", async () => {
    for (const width of [320, 390, 430]) {
      const page = await newPage(width, 844);
      await page.goto(HOME);
      await assertNoHorizontalOverflow(page);
      await toCheckout(page, "12345.67");
      await assertNoHorizontalOverflow(page);
      // The merchant and the amount share one line; the amount is never broken.
      const merchant = await page.locator(".payee .merchant").boundingBox();
      const amount = await page.locator(".payee .amount").boundingBox();
      const lines = await page.locator(".payee .amount").evaluate((e) => e.getClientRects().length);
      assert.equal(lines, 1, `the amount is in one piece at ${width} px`);
      assert.ok(amount.height < 60, `the amount is one line at ${width} px: ${amount.height}`);
      assert.ok(amount.y < merchant.y + merchant.height, `merchant and amount in one row at ${width}`);
      if (width === 320) await screenshot(page, "checkout-large-amount-small");
      await page.context().close();
    }
  });

  test("an amount that looks like markup shows as text", async () => {
    const page = await newPage();
    const money = "<script>alert(1)</script>";
    // The sample page refuses it; a request made by other means shows it as it came.
    const reply = await page.request.get(`${HOME}pay?money=${encodeURIComponent(money)}&paytype=1`);
    await page.goto(HOME);
    await postToGateway(page, (await reply.json()).data);
    await page.waitForURL(CHECKOUT);
    assert.equal(await page.locator(".amount").innerText(), `¥${money}`);
    assert.equal(await page.locator("body script").count(), 0);
    await page.setViewportSize({ width: 320, height: 640 });
    await assertNoHorizontalOverflow(page);
  });

  test("a refused request explains itself and offers a way back", async () => {
    const page = await newPage();
    await page.goto(HOME);
    const fields = { appid: "browser-app", key: "0".repeat(32) };
    for (const name of ["goodsname", "keystring1", "keystring2", "money", "orderid", "paytype"])
      fields[name] = "1";
    for (const name of ["nodifyurl", "returnurl"]) fields[name] = `${HOME}${name}`;
    await postToGateway(page, fields);
    await page.waitForURL(GATEWAY);
    const text = await page.textContent("main");
    assert.ok(text.includes("签名不符"), text);
    assert.ok(text.includes("signature mismatch"), text);
    assert.equal(await page.getByRole("link", { name: "返回商户" }).getAttribute("href"), HOME);
    await assertNoAxeViolations(page);
    await screenshots(page, "refused");

    // A checkout address that names no order (forgotten, or the sandbox restarted).
    await page.goto(`${SANDBOX}/checkout?token=${"0".repeat(32)}`);
    assert.ok((await page.textContent("main")).includes("找不到这笔订单"));
    assert.ok((await page.textContent("main")).includes("请回到商户的页面重新下单"));
    await assertNoAxeViolations(page);
    await screenshot(page, "checkout-unknown");
  });

  test("a failed /pay or an unreachable platform is told to the buyer", async () => {
    const cases = [
      ["/pay answers 500", "**/pay", (route) => route.fulfill({ status: 500 }), "HTTP 500"],
      ["the platform is down", GATEWAY, (route) => route.abort(), "无法连接支付平台"],
      ["/pay never answers", "**/pay", () => {}, "商户服务器没有及时应答"],
    ];
    for (const [name, pattern, handler, expected] of cases) {
      const page = await newPage();
      await page.route(pattern, handler);
      await page.goto(HOME);
      await page.getByRole("button", { name: "立即支付" }).click();
      const status = page.getByRole("status");
      await status.filter({ hasText: expected }).waitFor();
      assert.equal(page.url(), HOME, name);
      assert.ok(await page.getByRole("button", { name: "立即支付" }).isEnabled(), name);
      await page.context().close();
    }
  });

  test("a platform that accepts but never answers is given up on; the button works again", async () => {
    // A server that takes connections and never says a word.
    const held = [];
    const server = net.createServer((socket) => held.push(socket));
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const hanging = `http://127.0.0.1:${server.address().port}/gateway`;
    try {
      await withGateway(hanging, async () => {
        const page = await newPage();
        await page.goto(HOME);
        const button = page.getByRole("button", { name: "立即支付" });
        await button.click();
        const status = page.getByRole("status");
        await status.filter({ hasText: "正在连接支付平台" }).waitFor();
        assert.ok(await button.isDisabled(), "one press at a time");
        await status.filter({ hasText: "秒内没有应答" }).waitFor({ timeout: 15000 });
        assert.ok((await status.innerText()).includes(hanging));
        assert.equal(page.url(), HOME);
        assert.ok(await button.isEnabled());
        assert.ok(held.length >= 1, "the page asked the platform");
        await assertNoAxeViolations(page);
        await screenshots(page, "home-platform-silent");
        await page.context().close();
      });
    } finally {
      for (const socket of held) socket.destroy();
      server.close();
    }
  });

  test("a platform that answers the check but never sends its page is given up on", async () => {
    // Answers HEAD at once; a posted request is taken and never answered.
    const held = [];
    const server = http.createServer((req, res) => {
      if (req.method === "HEAD") return res.writeHead(204).end();
      held.push(res);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const silent = `http://127.0.0.1:${server.address().port}/gateway`;
    try {
      await withGateway(silent, async () => {
        const page = await newPage();
        await page.goto(HOME);
        await page.getByRole("button", { name: "立即支付" }).click();
        const status = page.getByRole("status");
        await status.filter({ hasText: "没有打开支付页面" }).waitFor({ timeout: 25000 });
        assert.equal(held.length, 1, "the request was posted");
        assert.equal(page.url(), HOME);
        assert.ok(await page.getByRole("button", { name: "立即支付" }).isEnabled());
        await page.context().close();
      });
    } finally {
      for (const res of held) res.destroy();
      server.close();
    }
  });

  test("without JavaScript the page says it needs it and nothing is submitted", async () => {
    const page = await newPage(1366, 768, { javaScriptEnabled: false });
    let payCalls = 0;
    page.on("request", (request) => {
      if (request.url().includes("/pay")) payCalls += 1;
    });
    await page.goto(HOME);
    // Playwright's text search skips <noscript>: the notice is found by its place.
    const notice = page.locator("noscript .status");
    assert.ok(await notice.isVisible(), "the notice is shown");
    assert.ok((await notice.textContent()).includes("本页需要 JavaScript"));
    const button = page.getByRole("button", { name: "立即支付" });
    assert.ok(await button.isDisabled());
    await page.getByLabel("金额（元）").fill("3.50");
    await page.getByLabel("金额（元）").press("Enter");
    await page.waitForLoadState();
    assert.equal(page.url(), HOME, "no reload with the amount lost");
    assert.equal(await page.getByLabel("金额（元）").inputValue(), "3.50");
    assert.equal(payCalls, 0);
    await screenshots(page, "home-no-script");
    await page.context().close();
    // axe needs script: the same page with the notice shown as a browser without script shows it.
    const checked = await newPage();
    await checked.goto(HOME);
    await checked.evaluate(() => {
      for (const element of document.querySelectorAll("noscript")) {
        const shown = document.createElement("div");
        shown.innerHTML = element.textContent;
        element.replaceWith(shown);
      }
    });
    await assertNoAxeViolations(checked);
  });

  // Signs with the developer details open; returns the button that goes on and what is shown.
  async function signWithDetailsOpen(page) {
    await page.goto(HOME);
    await page.getByText("开发者信息").click();
    await page.getByRole("button", { name: "立即支付" }).click();
    const proceed = page.getByRole("button", { name: "前往支付平台" });
    await proceed.waitFor();
    return { proceed, shown: JSON.parse(await page.locator("#request").innerText()) };
  }

  test("the developer details hold the signed request until the buyer goes on", async () => {
    const page = await newPage();
    const { proceed, shown } = await signWithDetailsOpen(page);
    assert.equal(shown.data.appid, APPID);
    assert.equal(page.url(), HOME);
    await proceed.click();
    await page.waitForURL(CHECKOUT);
    assert.ok((await page.textContent("main")).includes(shown.data.orderid));
  });

  test("the developer details never hand over a request the form no longer matches", async () => {
    const page = await newPage();
    const { proceed, shown: stale } = await signWithDetailsOpen(page);
    assert.equal(stale.data.money, "0.01");

    for (const change of [
      () => page.getByLabel("金额（元）").fill("0.02"),
      () => page.getByText("银行卡支付").click(),
    ]) {
      await change();
      assert.ok(await proceed.isHidden(), "the old request cannot be handed over");
      assert.ok(await page.locator("#request").isHidden(), "nor is it shown");
      assert.ok((await page.getByRole("status").innerText()).includes("已改动"));
      await assertNoAxeViolations(page);
      await page.getByRole("button", { name: "立即支付" }).click();
      await proceed.waitFor();
    }
    await screenshots(page, "home-developer");
    const current = JSON.parse(await page.locator("#request").innerText());
    assert.deepEqual([current.data.money, current.data.paytype], ["0.02", "2"]);
    assert.notEqual(current.data.orderid, stale.data.orderid);
    await proceed.click();
    await page.waitForURL(CHECKOUT);
    assert.ok((await page.locator("h1").innerText()).includes("¥0.02"));
    assert.ok((await page.textContent("main")).includes(current.data.orderid));
  });

  test("the sample page checks the amount before it asks /pay", async () => {
    const ok = (value) => ({ value });
    const no = (message) => ({ message });
    const cases = [
      ["0.01", ok("0.01")],
      ["12.3", ok("12.30")],
      ["5", ok("5.00")],
      ["007.5", ok("7.50")],
      [" 8.88 ", ok("8.88")],
      ["１２.３４", ok("12.34")],
      ["１２．３４", ok("12.34")],
      ["１２。５", ok("12.50")],
      ["¥9.99", ok("9.99")],
      [".5", ok("0.50")],
      ["100000", ok("100000.00")],
      ["", no("请输入金额")],
      ["abc", no("只能由数字和一个小数点组成")],
      ["1e3", no("只能由数字和一个小数点组成")],
      ["1.2.3", no("只能由数字和一个小数点组成")],
      [".", no("只能由数字和一个小数点组成")],
      ["-5", no("必须大于 0")],
      ["0", no("必须大于 0")],
      ["0.00", no("必须大于 0")],
      ["1,000.00", no("不要用逗号")],
      ["1.234", no("最多两位小数")],
      ["100000.01", no("不能超过 100000 元")],
      ["12345678901234567890", no("不能超过 100000 元")],
    ];
    const page = await newPage();
    const asked = [];
    await page.route("**/pay", async (route) => {
      asked.push(new URLSearchParams(route.request().postData()).get("money"));
      await route.fulfill({ status: 503 });
    });
    await page.goto(HOME);
    const field = page.getByLabel("金额（元）");
    const status = page.getByRole("status");
    const button = page.getByRole("button", { name: "立即支付" });
    for (const [typed, expected] of cases) {
      const before = asked.length;
      await field.fill(typed);
      await button.click();
      if (expected.value) {
        await status.filter({ hasText: "HTTP 503" }).waitFor();
        assert.deepEqual(asked.slice(before), [expected.value], `/pay asked with ${typed}`);
        assert.equal(await field.inputValue(), expected.value, `${typed} shown normalised`);
        assert.equal(await field.getAttribute("aria-invalid"), null);
      } else {
        await status.filter({ hasText: expected.message }).waitFor();
        assert.equal(asked.length, before, `/pay not asked for ${JSON.stringify(typed)}`);
        assert.equal(await field.getAttribute("aria-invalid"), "true");
        assert.ok(await button.isEnabled());
        if (typed === "abc") {
          await assertNoAxeViolations(page);
          await screenshots(page, "home-amount-refused");
        }
      }
    }
    await page.unroute("**/pay");
    // A full-width amount goes the whole way, normalised.
    await toCheckout(page, "１２．３４");
    assert.ok((await page.locator("h1").innerText()).includes("¥12.34"));
  });
});

describe("the signature explainer", () => {
  test("opens from an event, shows where a text differs, keeps what was typed", async () => {
    const page = await newPage();
    const data = await toCheckout(page);
    await decide(page, "通知签名被篡改");
    const newest = await newestEvent(page);
    assert.ok((await newest.innerText()).includes(data.orderid));
    const events = await (await page.request.get(`${SANDBOX}/events.json`)).json();
    const event = events.events[0];
    await newest.getByRole("link", { name: "核对这条通知的签名" }).click();
    await page.waitForURL(/\/explain\?recipe=notification&/);
    const main = await page.textContent("main");
    assert.ok(main.includes(event.signature), "the right digest is shown");
    assert.ok(main.includes(`‹appkey, ${APPKEY.length} bytes›`), main);
    assert.ok(main.includes("不一致"), "the tampered key does not match");
    assert.equal(await page.getByLabel("orderid").inputValue(), data.orderid);
    await assertNoAxeViolations(page);
    await screenshots(page, "explain-event");

    // What a merchant's code might have hashed: the right text with the line end echo adds.
    const f = event.fields;
    const rest =
      f.keystring1 + f.keystring2 + f.orderid + f.pay_payrecords_nodeuuid + f.paytype + f.realmoney;
    const textBox = page.getByLabel(/你的代码签名的文本/);
    const digestBox = page.getByLabel("你的代码算出的签名（可不填）");
    await textBox.fill(APPKEY + rest + "\n");
    await digestBox.fill(event.signature.toUpperCase());
    await page.getByRole("button", { name: "核对签名" }).click();
    await page.waitForURL(`${SANDBOX}/explain`);
    const answer = await page.textContent("main");
    assert.ok(answer.includes("added at the end"), answer);
    assert.ok(answer.includes("upper-case digest"), answer);
    assert.ok(!answer.includes(APPKEY), "the key is masked");
    assert.ok(!(await page.content()).includes(APPKEY), "the key is nowhere in the page");
    // What was typed is there again, the key shown as its mark, for the next try.
    assert.equal(await page.getByLabel("orderid").inputValue(), data.orderid);
    assert.equal(await digestBox.inputValue(), event.signature.toUpperCase());
    assert.equal(await textBox.inputValue(), "‹appkey›" + rest + "\n");
    await assertNoAxeViolations(page);
    await screenshots(page, "explain-answer");

    // The mark stands for the key: the text without its line end is the right one.
    await textBox.fill("‹appkey›" + rest);
    await page.getByRole("button", { name: "核对签名" }).click();
    await page.waitForURL(`${SANDBOX}/explain`);
    const card = page.locator("section.card", { hasText: "你的代码签名的文本" });
    const again = await card.innerText();
    assert.ok(again.includes("一致") && !again.includes("不一致"), again);
    assert.ok(!(await page.content()).includes(APPKEY));
  });
});
