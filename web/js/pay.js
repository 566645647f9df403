"use strict";

(function () {
  var form = document.getElementById("pay-form");
  var button = document.getElementById("pay-button");
  var result = document.getElementById("result");
  var status = document.getElementById("status");
  var request = document.getElementById("request");

  function show(text, isError) {
    result.hidden = false;
    status.textContent = text;
    status.className = isError ? "status error" : "status";
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var body = new URLSearchParams(new FormData(form));
    button.disabled = true;
    request.textContent = "";
    show("正在生成支付请求…", false);

    fetch("/pay", { method: "POST", body: body })
      .then(function (response) {
        if (!response.ok) {
          throw new Error("HTTP " + response.status);
        }
        return response.json();
      })
      .then(function (reply) {
        show("订单号 " + reply.data.orderid + "，签名 " + reply.data.key, false);
        request.textContent = JSON.stringify(reply, null, 2);
      })
      .catch(function (error) {
        show("请求失败：" + error.message, true);
      })
      .then(function () {
        button.disabled = false;
      });
  });
})();
