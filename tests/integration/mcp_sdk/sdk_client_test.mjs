// Drives `quorlen-agent mcp` with the official MCP TypeScript SDK client over stdio, the way a
// local MCP client uses it. Usage: node sdk_client_test.mjs <path to quorlen-agent>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const agent = process.argv[2];
assert.ok(agent && fs.existsSync(agent), `quorlen-agent not found: ${agent}`);

// One temporary state: project folder, one skill, file store, agent.env.
function makeState() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quorlen-sdk-"));
  const skill = path.join(root, "skills", "demo-skill");
  fs.mkdirSync(skill, { recursive: true });
  fs.writeFileSync(path.join(skill, "SKILL.md"), "---\nname: demo-skill\ndescription: Says hello.\n---\n# Demo\n");
  fs.mkdirSync(path.join(root, "work"));
  const envFile = path.join(root, "agent.env");
  fs.writeFileSync(
    envFile,
    [
      `QUORLEN_MCP_DEFAULT_PROJECT_PATH=${path.join(root, "projects")}`,
      `QUORLEN_MCP_SKILLS_PATH=${path.join(root, "skills")}`,
      `QUORLEN_MCP_FILE_STORE=${path.join(root, "store")}`,
      "",
    ].join("\n"),
  );
  return { root, envFile, work: path.join(root, "work") };
}

// The process environment without QUORLEN_MCP_* keys, which would override agent.env.
function cleanEnv() {
  return Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("QUORLEN_MCP_")));
}

async function connect(state) {
  const transport = new StdioClientTransport({
    command: agent,
    args: ["mcp", "--env-file", state.envFile],
    env: cleanEnv(),
    stderr: "pipe",
  });
  const client = new Client({ name: "quorlen-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  // Diagnostics of the server go to the test's own output.
  transport.stderr?.on("data", (d) => process.stderr.write(`quorlen-agent: ${d}`));
  return client;
}

function payload(result) {
  return result.structuredContent;
}

// Runs the agent with raw stdin/stdout; resolves with its status and output once it exits.
function runRaw(args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(agent, args, { env: cleanEnv(), stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("quorlen-agent did not exit within 20 s"));
    }, 20000);
    child.on("error", reject);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
    // A server that refuses to start may be gone before its input is written.
    child.stdin.on("error", () => {});
    child.stdin.end(input);
  });
}

test("a real MCP client sees the three tools and runs file methods and skills", async () => {
  const state = makeState();
  const client = await connect(state);
  try {
    assert.deepEqual(client.getServerVersion().name, "quorlen-mcp");
    assert.match(client.getServerVersion().version, /^\d+\.\d+\.\d+$/);
    const instructions = client.getInstructions();
    assert.ok(instructions.includes(path.join(state.root, "projects")), "instructions name the project folder");
    assert.ok(instructions.includes('"name": "demo-skill"'), "instructions embed the live skill catalog");
    await client.ping();

    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ["list_methods", "call_methods", "get_server_instructions"],
    );
    assert.equal(tools[0].annotations.readOnlyHint, true);
    assert.equal(tools[1].inputSchema.type, "object");

    const listed = await client.callTool({ name: "list_methods", arguments: {} });
    assert.equal(listed.isError, false);
    const names = payload(listed).methods.map((m) => m.name);
    for (const required of ["read_file", "write_file", "skills"]) {
      assert.ok(names.includes(required), `${required} is listed (${names.join(", ")})`);
    }

    const file = path.join(state.work, "note.txt");
    const calls = [
      { id: "write", method: "write_file", command: { path: file, content: "hello from the SDK\nline 2\n" } },
      { id: "read", method: "read_file", command: { path: file } },
      { id: "skills", method: "skills", command: {} },
      { id: "missing", method: "read_file", command: { path: path.join(state.work, "absent.txt") } },
    ];
    if (names.includes("edit_file")) {
      calls.push({ id: "edit", method: "edit_file", command: { path: file, oldText: "line 2", newText: "line two" } });
      calls.push({ id: "reread", method: "read_file", command: { path: file } });
    }
    if (names.includes("list_directory")) calls.push({ id: "list", method: "list_directory", command: { path: state.work } });
    const batch = await client.callTool({ name: "call_methods", arguments: { calls } });
    assert.equal(batch.isError, false);
    const results = payload(batch).results;
    const byId = Object.fromEntries(results.map((r) => [r.id, r]));
    assert.equal(payload(batch).total, calls.length);
    assert.equal(payload(batch).hasErrors, true, "the missing file is reported");
    assert.equal(byId.write.isError, false, JSON.stringify(byId.write));
    assert.equal(byId.read.text, "hello from the SDK\nline 2\n");
    assert.equal(fs.readFileSync(file, "utf8").startsWith("hello from the SDK"), true);
    const catalog = JSON.parse(byId.skills.text);
    assert.deepEqual(catalog.skills.map((s) => s.name), ["demo-skill"]);
    assert.equal(byId.missing.isError, true);
    assert.equal(byId.missing.structuredContent.error.code, "METHOD_EXECUTION_FAILED");
    assert.match(byId.missing.structuredContent.error.message, /^Operating system error: /);
    if (byId.edit) {
      assert.equal(byId.edit.isError, false, JSON.stringify(byId.edit));
      assert.equal(byId.reread.text, "hello from the SDK\nline two\n");
    }
    if (byId.list) assert.ok(byId.list.text.includes("note.txt"));
    // Label blocks precede each call's own blocks.
    assert.deepEqual(JSON.parse(batch.content[0].text), { call: { index: 0, method: "write_file", id: "write" } });

    const info = await client.callTool({ name: "get_server_instructions", arguments: {} });
    assert.equal(info.isError, false);
    assert.equal(payload(info).instructions, info.content[0].text);
    assert.equal(payload(info).runtime.version, client.getServerVersion().version);

    const refused = await client.callTool({ name: "read_file", arguments: { path: file } });
    assert.equal(refused.isError, true);
    assert.equal(payload(refused).error.code, "METHOD_NOT_FOUND");
  } finally {
    await client.close();
    fs.rmSync(state.root, { recursive: true, force: true });
  }
});

test("end of input ends the server with status 0 and only JSON-RPC on stdout", async () => {
  const state = makeState();
  try {
    const init = {
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "raw", version: "1" } },
    };
    const { code, stdout } = await runRaw(["mcp", "--env-file", state.envFile], JSON.stringify(init) + "\nnot json\n");
    assert.equal(code, 0);
    const lines = stdout.trim().split("\n").map((l) => JSON.parse(l));
    // Answers are matched by id, not by order: the initialize answer may follow the parse error.
    assert.equal(lines.length, 2);
    const answer = lines.find((l) => l.id === 1);
    const parseError = lines.find((l) => l.id === null);
    assert.equal(answer.result.serverInfo.name, "quorlen-mcp");
    assert.equal(parseError.error.code, -32700);
  } finally {
    fs.rmSync(state.root, { recursive: true, force: true });
  }
});

test("a configuration that fails to load ends with one line on stderr", async () => {
  const state = makeState();
  try {
    fs.writeFileSync(path.join(state.root, "policy.json"), '{"default": {"allow": "all"}}');
    fs.appendFileSync(state.envFile, `QUORLEN_MCP_METHOD_POLICY=${path.join(state.root, "policy.json")}\n`);
    const badPolicy = await runRaw(["mcp", "--env-file", state.envFile], "");
    const missingEnv = await runRaw(["mcp", "--env-file", path.join(state.root, "absent.env")], "");
    for (const run of [badPolicy, missingEnv]) {
      assert.notEqual(run.code, 0);
      assert.equal(run.stdout, "");
      assert.equal(run.stderr.trimEnd().split("\n").length, 1, run.stderr);
    }
  } finally {
    fs.rmSync(state.root, { recursive: true, force: true });
  }
});
