// The application connection sidecar: hosts the Loomwright module named by
// CORVANE_RERARI_MODULE (a file URL) and serves the desktop's requests on standard input,
// one JSON object per line, answering each on standard output with the same requestId.
//
// Run as: node application-connection-sidecar.mjs --stdio
//
// The module's interface:
//   export async function connect({ rerariKey, mode, discoveryPath, credentialPath, pairing })
//     -> a connection with these async methods (each resolves with its result or throws):
//        openSession({ sessionId, generation, streamId, identity, requestedCapabilities,
//                      clientName, clientVersion })     -> { grantedCapabilities, state }
//        listActions({ sessionId, generation })          -> { actionRevision, actions }
//        observe({ sessionId, generation, afterRevision, limit })
//                                                        -> { currentRevision, resyncRequired, observations }
//        invoke({ sessionId, generation, actionName, definitionRevision, arguments,
//                 actionRequestId, expectedRevision, idempotencyKey })
//                                                        -> { outcome: "completed", actionResult }
//                                                           or { outcome: "accepted" }
//        closeSession({ sessionId, generation, reason }) -> anything
//        disconnect()                                    -> anything
//   Every call also receives a context { requestId, command } as its second argument.
//   A thrown value may carry code, message, retryable and outcome (one of the six
//   outcome classes); without an outcome a failure counts as failed_no_effect.
//
// Requests run side by side; answers go out as they finish. The pairing token is handed
// to the module and written nowhere else.

import { createInterface } from "node:readline";

const OUTCOMES = new Set(["refused_no_effect", "accepted", "completed", "failed_no_effect", "cancelled", "uncertain"]);

if (!process.argv.includes("--stdio")) {
  process.stderr.write("application-connection-sidecar: run with --stdio\n");
  process.exit(2);
}

let modulePromise = null;
function loadModule() {
  if (!modulePromise) {
    const url = process.env.CORVANE_RERARI_MODULE;
    modulePromise = url ? import(url) : Promise.reject(failure("sidecar/module_missing", "CORVANE_RERARI_MODULE is not set"));
  }
  return modulePromise;
}

function failure(code, message, outcome = "refused_no_effect", retryable = false) {
  return { code, message, outcome, retryable };
}

let connection = null;

function send(response) {
  process.stdout.write(JSON.stringify(response) + "\n");
}

function ok(requestId, outcome, result) {
  const response = { version: 1, requestId, ok: true, outcome };
  if (result !== undefined) response.result = result;
  return response;
}

function failed(requestId, error) {
  const outcome = OUTCOMES.has(error?.outcome) ? error.outcome : "failed_no_effect";
  const code = typeof error?.code === "string" ? error.code : "sidecar/module_failure";
  const message = typeof error?.message === "string" ? error.message : String(error);
  return {
    version: 1,
    requestId,
    ok: false,
    outcome,
    error: { code, message, retryable: error?.retryable === true },
  };
}

function session(request) {
  return { sessionId: request.sessionId, generation: request.generation };
}

async function handle(request) {
  const id = request.requestId;
  const context = { requestId: id, command: request.command };
  if (request.command === "connect") {
    if (connection) throw failure("sidecar/already_connected", "The sidecar already holds a connection");
    const module = await loadModule();
    if (typeof module.connect !== "function") throw failure("sidecar/module_interface", "The Loomwright module exports no connect");
    const { rerariKey, mode, discoveryPath, credentialPath, pairing } = request;
    connection = await module.connect({ rerariKey, mode, discoveryPath, credentialPath, pairing }, context);
    return ok(id, "accepted", { rerariKey, mode });
  }
  if (request.command === "disconnect") {
    const current = connection;
    connection = null;
    if (current) await current.disconnect(context);
    return ok(id, "accepted");
  }
  if (!connection) throw failure("sidecar/not_connected", "The sidecar holds no connection");
  switch (request.command) {
    case "open_session": {
      const { sessionId, generation, streamId, identity, requestedCapabilities, clientName, clientVersion } = request;
      const r = await connection.openSession({ sessionId, generation, streamId, identity, requestedCapabilities, clientName, clientVersion }, context);
      return ok(id, "accepted", { ...session(request), streamId, grantedCapabilities: r.grantedCapabilities ?? [], state: r.state ?? null });
    }
    case "list_actions": {
      const r = await connection.listActions(session(request), context);
      return ok(id, "completed", { ...session(request), actionRevision: r.actionRevision, actions: r.actions });
    }
    case "observe": {
      const { afterRevision, limit } = request;
      const r = await connection.observe({ ...session(request), afterRevision, limit }, context);
      return ok(id, "completed", {
        ...session(request),
        currentRevision: r.currentRevision,
        resyncRequired: r.resyncRequired === true,
        observations: r.observations ?? [],
      });
    }
    case "invoke": {
      const { actionName, definitionRevision, actionRequestId, expectedRevision, idempotencyKey } = request;
      const r = await connection.invoke({
        ...session(request), actionName, definitionRevision, arguments: request.arguments, actionRequestId, expectedRevision, idempotencyKey,
      }, context);
      if (r?.outcome === "accepted") return ok(id, "accepted");
      return ok(id, "completed", { ...session(request), actionResult: r?.actionResult ?? null });
    }
    case "close_session": {
      await connection.closeSession({ ...session(request), reason: request.reason }, context);
      return ok(id, "completed");
    }
    default:
      throw failure("sidecar/unknown_command", "Unknown sidecar command");
  }
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    process.stderr.write("application-connection-sidecar: a request line was not JSON\n");
    return;
  }
  if (request === null || typeof request !== "object" || typeof request.requestId !== "string") {
    process.stderr.write("application-connection-sidecar: a request had no requestId\n");
    return;
  }
  if (request.version !== 1) {
    send(failed(request.requestId, failure("sidecar/unsupported_version", "Unsupported request version")));
    return;
  }
  handle(request).then(
    (response) => { if (response) send(response); },
    (error) => send(failed(request.requestId, error)),
  );
});
lines.on("close", async () => {
  const current = connection;
  connection = null;
  try {
    if (current) await current.disconnect({ requestId: null, command: "disconnect" });
  } finally {
    process.exit(0);
  }
});
