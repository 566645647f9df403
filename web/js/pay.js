"use strict";

(function () {
  var form = document.getElementById("pay-form");
  var money = document.getElementById("money");
  var button = document.getElementById("pay-button");
  var status = document.getElementById("status");
  var developer = document.getElementById("developer");
  var request = document.getElementById("request");
  var proceed = document.getElementById("continue");
  // The payment platform's address: change data-gateway on the form in web/main.html.
  var gateway = form.getAttribute("data-gateway");
  // The largest amount taken, in yuan: data-max on the amount's box.
  var maxYuan = Number(money.getAttribute("data-max")) || 100000;
  // How long the buyer waits for the merchant's server, for the platform's first answer, and
  // for the platform's page after the hand-over, before the page says so.
  var PAY_TIMEOUT_MS = 10000;
  var CHECK_TIMEOUT_MS = 5000;
  var HANDOVER_TIMEOUT_MS = 15000;
  var pending = null;
  var round = 0; // one per press of the button; a changed form ends the round
  var handOverTimer = null;
  var superseded = new Error("superseded");

  function show(text, isError) {
    status.textContent = text;
    status.className = isError ? "status error" : "status";
  }

  function fail(text) {
    show(text, true);
    button.disabled = false;
  }

  // The amount as typed, with full-width digits, "．" or "。" as the point, spaces and a leading
  // "¥" allowed: { value: "12.30" } or { error: why it is no amount }.
  function readAmount(typed) {
    var text = typed
      .replace(/[\uFF10-\uFF19]/g, function (c) {
        return String.fromCharCode(c.charCodeAt(0) - 0xff10 + 0x30);
      })
      .replace(/[\uFF0E\u3002]/g, ".")
      .replace(/[\uFF0C\uFF64\u3001]/g, ",")
      .replace(/[\uFF0D\u2212]/g, "-")
      .replace(/^[\s\u3000]+|[\s\u3000]+$/g, "")
      .replace(/^[¥\uFFE5][\s\u3000]*/, "");
    if (text === "") return { error: "请输入金额。" };
    if (text.charAt(0) === "-") return { error: "金额必须大于 0。" };
    if (text.indexOf(",") >= 0) return { error: "金额中不要用逗号分隔，例如写成 1000.00。" };
    var parts = /^(\d*)(?:\.(\d*))?$/.exec(text);
    if (!parts || (parts[1] === "" && !parts[2])) {
      return { error: "金额只能由数字和一个小数点组成，例如 12.34。" };
    }
    var decimals = parts[2] || "";
    if (decimals.length > 2) return { error: "金额最多两位小数（精确到分）。" };
    var yuan = parts[1].replace(/^0+(?=\d)/, "") || "0";
    var cents = (decimals + "00").slice(0, 2);
    var tooLarge = "单笔金额不能超过 " + maxYuan + " 元。";
    if (yuan.length > 12) return { error: tooLarge };
    var total = Number(yuan) * 100 + Number(cents);
    if (total === 0) return { error: "金额必须大于 0。" };
    if (total > maxYuan * 100) return { error: tooLarge };
    return { value: yuan + "." + cents };
  }

  // fetch that gives up after ms; its error says which of the two happened.
  function fetchWithin(url, options, ms, timeoutText, failText) {
    var controller = new AbortController();
    var timer = setTimeout(function () {
      controller.abort();
    }, ms);
    options.signal = controller.signal;
    return fetch(url, options).then(
      function (response) {
        clearTimeout(timer);
        return response;
      },
      function () {
        clearTimeout(timer);
        throw new Error(controller.signal.aborted ? timeoutText : failText);
      },
    );
  }

  // Navigates to the platform with the signed fields, as a real platform's page expects.
  function handOver(data) {
    var old = document.getElementById("handover");
    if (old) old.remove();
    var post = document.createElement("form");
    post.id = "handover";
    post.method = "post";
    post.action = gateway;
    post.hidden = true;
    Object.keys(data).forEach(function (name) {
      var input = document.createElement("input");
      input.type = "hidden";
      input.name = name;
      input.value = data[name];
      post.appendChild(input);
    });
    document.body.appendChild(post);
    show("正在前往支付平台…", false);
    clearTimeout(handOverTimer);
    handOverTimer = setTimeout(function () {
      // Give up on a platform that took the request but sends no page: the buyer stays here.
      window.stop();
      fail("支付平台在 " + HANDOVER_TIMEOUT_MS / 1000 + " 秒内没有打开支付页面，请稍后再试。（" + gateway + "）");
      proceed.disabled = false;
    }, HANDOVER_TIMEOUT_MS);
    post.submit();
  }

  // A form post to an address nobody listens on would leave the buyer on the browser's own error
  // page; a first request tells that apart while the buyer can still be told. HEAD, which the
  // platform answers without a body.
  function checkGateway() {
    return fetchWithin(
      gateway,
      { method: "HEAD", mode: "no-cors", cache: "no-store", credentials: "omit" },
      CHECK_TIMEOUT_MS,
      "支付平台在 " + CHECK_TIMEOUT_MS / 1000 + " 秒内没有应答，请稍后再试。（" + gateway + "）",
      "无法连接支付平台，请稍后再试。（" + gateway + "）",
    );
  }

  // The signed request shown belongs to the form as it was: once the form changes it is taken
  // away, and a round under way is dropped.
  function formChanged() {
    money.removeAttribute("aria-invalid");
    if (!pending && request.hidden && !button.disabled) return;
    round += 1;
    pending = null;
    proceed.hidden = true;
    request.hidden = true;
    request.textContent = "";
    button.disabled = false;
    show("金额或支付方式已改动，请重新点击“立即支付”生成新的支付请求。", false);
  }

  form.addEventListener("input", formChanged);
  form.addEventListener("change", formChanged);

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var amount = readAmount(money.value);
    if (amount.error) {
      money.setAttribute("aria-invalid", "true");
      fail(amount.error);
      money.focus();
      return;
    }
    money.removeAttribute("aria-invalid");
    money.value = amount.value;
    var mine = ++round;
    var body = new URLSearchParams(new FormData(form));
    button.disabled = true;
    proceed.hidden = true;
    request.hidden = true;
    pending = null;
    show("正在生成支付请求…", false);

    fetchWithin(
      "/pay",
      { method: "POST", body: body },
      PAY_TIMEOUT_MS,
      "商户服务器没有及时应答，请稍后再试。",
      "无法连接商户服务器，请检查网络后再试。",
    )
      .then(function (response) {
        if (!response.ok) {
          throw new Error("生成支付请求失败（HTTP " + response.status + "），请稍后再试。");
        }
        return response.json().catch(function () {
          throw new Error("商户服务器的回复无法识别，请稍后再试。");
        });
      })
      .then(function (reply) {
        if (mine !== round) throw superseded;
        if (!reply || typeof reply.data !== "object" || reply.data === null) {
          throw new Error("商户服务器的回复无法识别，请稍后再试。");
        }
        request.textContent = JSON.stringify(reply, null, 2);
        request.hidden = false;
        show("支付请求已签名，正在连接支付平台…", false);
        return checkGateway().then(function () {
          return reply.data;
        });
      })
      .then(function (data) {
        if (mine !== round) throw superseded;
        if (developer.open) {
          pending = data;
          proceed.hidden = false;
          proceed.disabled = false;
          button.disabled = false;
          show("支付请求已签名，支付平台可以连接，见下方开发者信息。", false);
          return;
        }
        handOver(data);
      })
      .catch(function (error) {
        if (error === superseded) return;
        if (mine === round) fail(error.message);
      });
  });

  proceed.addEventListener("click", function () {
    if (!pending) return;
    proceed.disabled = true;
    button.disabled = true;
    handOver(pending);
  });

  // Coming back from the platform with the browser's back button shows the form ready again.
  window.addEventListener("pageshow", function (event) {
    clearTimeout(handOverTimer);
    button.disabled = false;
    proceed.disabled = false;
    if (event.persisted) show("", false);
  });

  // The page leaves the button disabled until this script runs: without it nothing can be paid.
  button.disabled = false;
})();
