// Starts the real paydesk and paydesk-sandbox, each in a temporary directory of its own, and
// collects what they print.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const APPID = "browser-app";
export const APPKEY = "browser-key";
const CONFIG = `[user]\nappid = ${APPID}\nappkey = ${APPKEY}\n`;

// A pipe's text, with a wait for what should arrive.
class Output {
  constructor(stream) {
    this.text = "";
    this.waiters = [];
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      this.text += chunk;
      this.waiters = this.waiters.filter((waiter) => !waiter());
    });
  }

  // The complete lines printed since offset.
  linesSince(offset) {
    const text = this.text.slice(offset);
    return text.slice(0, text.lastIndexOf("\n") + 1).split("\n").slice(0, -1);
  }

  // Resolves once predicate holds for the lines since offset; rejects after a generous bound,
  // naming what was there, so that a missing line fails the test instead of hanging it.
  waitFor(offset, predicate, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (!predicate(this.linesSince(offset))) return false;
        clearTimeout(timer);
        resolve(this.linesSince(offset));
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((waiter) => waiter !== check);
        reject(new Error(`waited for ${what}; got:\n${this.linesSince(offset).join("\n")}`));
      }, 15000);
      if (!check()) this.waiters.push(check);
    });
  }
}

function waitForPort(port, child) {
  return new Promise((resolve, reject) => {
    const bound = Date.now() + 20000;
    const attempt = () => {
      if (child.exitCode !== null) return reject(new Error(`exited with ${child.exitCode}`));
      const socket = net.connect(port, "127.0.0.1");
      socket.on("connect", () => {
        socket.destroy();
        resolve();
      });
      socket.on("error", () => {
        socket.destroy();
        if (Date.now() > bound) return reject(new Error(`nothing listens on ${port}`));
        setTimeout(attempt, 20);
      });
    };
    attempt();
  });
}

class Program {
  constructor(exe, args, cwd, port) {
    this.child = spawn(exe, args, { cwd, stdio: ["ignore", "pipe", "pipe"] });
    this.stdout = new Output(this.child.stdout);
    this.stderr = new Output(this.child.stderr);
    this.port = port;
  }

  ready() {
    return waitForPort(this.port, this.child).catch((error) => {
      throw new Error(`${error.message}: ${this.stdout.text}${this.stderr.text}`);
    });
  }

  stop() {
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
  }
}

// paydesk copied into tmp/bin beside its config.ini, started from tmp/work with the sample site.
export function startPaydesk(bin, sourceDir) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "paydesk-browser-"));
  const binDir = path.join(tmp, "bin");
  const workDir = path.join(tmp, "work");
  fs.mkdirSync(binDir);
  fs.mkdirSync(workDir);
  const exe = path.join(binDir, path.basename(bin));
  fs.copyFileSync(bin, exe);
  fs.chmodSync(exe, 0o755);
  fs.writeFileSync(path.join(binDir, "config.ini"), CONFIG);
  fs.cpSync(path.join(sourceDir, "web"), path.join(workDir, "web"), { recursive: true });
  const program = new Program(exe, [], workDir, 888);
  program.tmp = tmp;
  return program;
}

export function startSandbox(bin, args = []) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "paydesk-sandbox-browser-"));
  fs.writeFileSync(path.join(tmp, "config.ini"), CONFIG);
  const program = new Program(
    bin,
    ["--config", path.join(tmp, "config.ini"), "--listen", "127.0.0.1:8999", ...args],
    tmp,
    8999,
  );
  program.tmp = tmp;
  return program;
}

export function removeTemporary(program) {
  program.stop();
  fs.rmSync(program.tmp, { recursive: true, force: true });
}
