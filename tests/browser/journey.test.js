// The buyer's journey in Debian's Chromium: the sample site, the sandbox's checkout page and each
// outcome, checked against what paydesk prints.
//
// Environment: PAYDESK_BIN, PAYDESK_SANDBOX_BIN (default: beside PAYDESK_BIN), PAYDESK_SOURCE_DIR
// (for the sample site), CHROMIUM (default: chromium on PATH), PAYDESK_SCREENSHOTS (default:
// screenshots/ beside PAYDESK_BIN).
import assert from "node:assert/strict";
import fs from "node:fs";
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
const GATEWAY = "http://127.0.0.1:8999/gateway";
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

// A page at the given size; axe-core is injected later, past the sandbox's script policy.
async function newPage(width = 1280, height = 800) {
  const context = await browser.newContext({
    viewport: { width, height },
    bypassCSP: true,
    locale: "zh-CN",
  });
  const page = await context.newPage();
  page.on("dialog", (dialog) => {
    throw new Error(`a script opened a dialog: ${dialog.message()}`);
  });
  return page;
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`), fullPage: true });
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
  await page.waitForURL(GATEWAY);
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

async function decide(page, buttonName, field) {
  if (field) await page.getByLabel("缺少的字段").selectOption(field);
  await page.getByRole("button", { name: buttonName }).click();
  await page.waitForURL(/\/returnpage\?orderid=/);
}

async function eventCount(page) {
  const reply = await page.request.get("http://127.0.0.1:8999/events.json");
  return (await reply.json()).events.length;
}

describe("the whole journey", () => {
  test("home page, checkout page, pay, return page, and paydesk's verdict", async () => {
    const page = await newPage();
    await page.goto(HOME);
    await assertNoAxeViolations(page);
    await screenshot(page, "home");

    const data = await toCheckout(page);
    const details = await page.locator("dl").first().innerText();
    for (const shown of [APPID, "go商品", "¥ 0.01", "扫码支付", data.orderid])
      assert.ok(details.includes(shown), `the checkout page shows ${shown}: ${details}`);
    assert.equal(await page.locator("html").getAttribute("lang"), "zh-CN");
    await assertNoAxeViolations(page);
    await screenshot(page, "checkout");

    await decide(page, "确认支付");
    assert.equal(page.url(), `${HOME}returnpage?orderid=${data.orderid}`);
    assert.ok((await page.textContent("body")).includes(data.orderid));
    await screenshot(page, "return");
    assert.match(data.key, SIGNATURE);
    assert.deepEqual(await paydeskLinesAfter(page, data), [OK_LINE]);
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

  test("cancel sends no notification and goes back to the merchant", async () => {
    const page = await newPage();
    const events = await eventCount(page);
    const data = await toCheckout(page);
    await decide(page, "取消支付");
    assert.deepEqual(await paydeskLinesAfter(page, data), []);
    assert.equal(await eventCount(page), events);
  });

  test("resend from the event log gives one more verdict", async () => {
    const page = await newPage();
    const data = await toCheckout(page);
    await decide(page, "通知未送达");
    await page.goto("http://127.0.0.1:8999/events");
    await assertNoAxeViolations(page);
    await screenshot(page, "events");
    const newest = page.locator("section.card").first();
    assert.ok((await newest.innerText()).includes(data.orderid));
    const before = paydesk.stdout.text.length;
    await newest.getByRole("button", { name: "重发" }).click();
    await page.waitForURL("http://127.0.0.1:8999/events");
    await paydesk.stdout.waitFor(before, (lines) => lines.includes(OK_LINE), "the verdict");
    assert.deepEqual(await paydeskLinesAfter(page, data), [OK_LINE]);
    assert.ok((await page.locator("section.card").first().innerText()).includes("resend"));
  });
});

describe("what the buyer is shown", () => {
  test("no horizontal scrolling on a phone", async () => {
    for (const width of [320, 390, 430]) {
      const page = await newPage(width, 844);
      await page.goto(HOME);
      await assertNoHorizontalOverflow(page);
      if (width === 390) await screenshot(page, "home-phone");
      await toCheckout(page);
      await assertNoHorizontalOverflow(page);
      if (width === 390) await screenshot(page, "checkout-phone");
      await page.context().close();
    }
  });

  test("an amount that looks like markup shows as text", async () => {
    const page = await newPage();
    const money = "<script>alert(1)</script>";
    await toCheckout(page, money);
    assert.equal(await page.locator(".amount").innerText(), `¥ ${money}`);
    assert.equal(await page.locator("body script").count(), 0);
  });

  test("a refused request explains itself", async () => {
    const page = await newPage();
    await page.goto(HOME);
    await page.evaluate((gateway) => {
      const form = document.createElement("form");
      form.method = "post";
      form.action = gateway;
      for (const [name, value] of Object.entries({ appid: "browser-app", key: "0".repeat(32) })) {
        const input = document.createElement("input");
        input.name = name;
        input.value = value;
        form.appendChild(input);
      }
      for (const name of ["goodsname", "keystring1", "keystring2", "money", "orderid", "paytype"]) {
        const input = document.createElement("input");
        input.name = name;
        input.value = "1";
        form.appendChild(input);
      }
      for (const name of ["nodifyurl", "returnurl"]) {
        const input = document.createElement("input");
        input.name = name;
        input.value = "http://127.0.0.1:888/" + name;
        form.appendChild(input);
      }
      document.body.appendChild(form);
      form.submit();
    }, GATEWAY);
    await page.waitForURL(GATEWAY);
    const text = await page.textContent("main");
    assert.ok(text.includes("签名不符"), text);
    assert.ok(text.includes("signature mismatch"), text);
    assert.equal(await page.getByRole("link", { name: "返回商户" }).getAttribute("href"), HOME);
    await assertNoAxeViolations(page);
    await screenshot(page, "refused");
  });

  test("a failed /pay or an unreachable platform is told to the buyer", async () => {
    const cases = [
      ["/pay answers 500", "**/pay", (route) => route.fulfill({ status: 500 }), "HTTP 500"],
      ["the platform is down", GATEWAY, (route) => route.abort(), "无法连接支付平台"],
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

  test("the developer details hold the signed request until the buyer goes on", async () => {
    const page = await newPage();
    await page.goto(HOME);
    await page.getByText("开发者信息").click();
    await page.getByRole("button", { name: "立即支付" }).click();
    const proceed = page.getByRole("button", { name: "前往支付平台" });
    await proceed.waitFor();
    const shown = JSON.parse(await page.locator("#request").innerText());
    assert.equal(shown.data.appid, APPID);
    assert.equal(page.url(), HOME);
    await proceed.click();
    await page.waitForURL(GATEWAY);
    assert.ok((await page.textContent("main")).includes(shown.data.orderid));
  });
});

describe("the signature explainer", () => {
  test("opens from an event, shows where a merchant's text differs, and passes axe", async () => {
    const page = await newPage();
    const data = await toCheckout(page);
    await decide(page, "通知签名被篡改");
    await page.goto("http://127.0.0.1:8999/events");
    const newest = page.locator("section.card").first();
    assert.ok((await newest.innerText()).includes(data.orderid));
    const events = await (await page.request.get("http://127.0.0.1:8999/events.json")).json();
    const event = events.events[0];
    await newest.getByRole("link", { name: "核对这条通知的签名" }).click();
    await page.waitForURL(/\/explain\?recipe=notification&/);
    const main = await page.textContent("main");
    assert.ok(main.includes(event.signature), "the right digest is shown");
    assert.ok(main.includes(`‹appkey, ${APPKEY.length} bytes›`), main);
    assert.ok(main.includes("不一致"), "the tampered key does not match");
    assert.equal(await page.getByLabel("orderid").inputValue(), data.orderid);
    await assertNoAxeViolations(page);
    await screenshot(page, "explain-event");

    // What a merchant's code might have hashed: the right text with the line end echo adds.
    const f = event.fields;
    const wrong =
      APPKEY + f.keystring1 + f.keystring2 + f.orderid + f.pay_payrecords_nodeuuid + f.paytype +
      f.realmoney + "\n";
    await page.getByLabel("你的代码签名的文本（可不填）").fill(wrong);
    await page.getByRole("button", { name: "核对签名" }).click();
    await page.waitForURL("http://127.0.0.1:8999/explain");
    const answer = await page.textContent("main");
    assert.ok(answer.includes("added at the end"), answer);
    assert.ok(!answer.includes(APPKEY), "the key is masked");
    assert.ok(!(await page.content()).includes(APPKEY), "the key is nowhere in the page");
    await assertNoAxeViolations(page);
    await screenshot(page, "explain-answer");
    await page.setViewportSize({ width: 320, height: 844 });
    await assertNoHorizontalOverflow(page);
  });
});
