"use strict";

(function () {
  var form = document.getElementById("pay-form");
  var button = document.getElementById("pay-button");
  var status = document.getElementById("status");
  var developer = document.getElementById("developer");
  var request = document.getElementById("request");
  var proceed = document.getElementById("continue");
  // The payment platform's address: change data-gateway on the form in web/main.html.
  var gateway = form.getAttribute("data-gateway");
  var pending = null;

  function show(text, isError) {
    status.textContent = text;
    status.className = isError ? "status error" : "status";
  }

  function fail(text) {
    show(text, true);
    button.disabled = false;
  }

  // Navigates to the platform with the signed fields, as a real platform's page expects.
  function handOver(data) {
    var post = document.createElement("form");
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
    post.submit();
  }

  // A form post to an address nobody listens on would leave the buyer on the browser's own error
  // page; a first request tells that apart while the buyer can still be told.
  function checkGateway() {
    return fetch(gateway, { method: "GET", mode: "no-cors", cache: "no-store" }).catch(function () {
      throw new Error("无法连接支付平台，请稍后再试。（" + gateway + "）");
    });
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var body = new URLSearchParams(new FormData(form));
    button.disabled = true;
    proceed.hidden = true;
    show("正在生成支付请求…", false);

    fetch("/pay", { method: "POST", body: body })
      .catch(function () {
        throw new Error("无法连接商户服务器，请检查网络后再试。");
      })
      .then(function (response) {
        if (!response.ok) {
          throw new Error("生成支付请求失败（HTTP " + response.status + "），请稍后再试。");
        }
        return response.json().catch(function () {
          throw new Error("商户服务器的回复无法识别，请稍后再试。");
        });
      })
      .then(function (reply) {
        if (!reply || typeof reply.data !== "object" || reply.data === null) {
          throw new Error("商户服务器的回复无法识别，请稍后再试。");
        }
        request.textContent = JSON.stringify(reply, null, 2);
        request.hidden = false;
        return checkGateway().then(function () {
          return reply.data;
        });
      })
      .then(function (data) {
        if (developer.open) {
          pending = data;
          proceed.hidden = false;
          show("支付请求已签名，见下方开发者信息。", false);
          return;
        }
        handOver(data);
      })
      .catch(function (error) {
        fail(error.message);
      });
  });

  proceed.addEventListener("click", function () {
    if (pending) handOver(pending);
  });

  // Coming back from the platform with the browser's back button shows the form ready again.
  window.addEventListener("pageshow", function (event) {
    button.disabled = false;
    if (event.persisted) show("", false);
  });
})();
