#!/usr/bin/env python3
"""The offline demonstration's stand-in agent: no account, no model, no network.

Usage: demo_agent.py NAME [--acp] [the launcher's own arguments...]

Without "--acp" it speaks the Codex app-server protocol on standard input and output
(one JSON message a line); with it, the Agent Client Protocol (JSON-RPC 2.0), including
the Kiro and Cursor extension requests the application sends. Every prompt gets one
short reply in the agent's own words. It opens no socket, writes no file of its own and
ends when its standard input closes.

With KESTRANE_DEMO_AGENT_LOG naming a folder, every line received is appended to
NAME.log there, so a test can see what reached the agent.
"""
import json
import os
import re
import sys

# One short line per agent, as its part in the demonstration.
REPLIES = {
    "Astra": "Bringing in Atlas to plan, then a builder and a reviewer for the launch page.",
    "Atlas": "Plan ready: layout, signup flow, focused checks, then an independent review.",
    "Forge": "On it: building the launch page in small, reviewable steps.",
    "Prism": "Reviewing the changes against the plan; notes will follow.",
    "Scout": "Found the existing components and styles Forge can reuse.",
    "Lens": "Collected the review context Prism needs.",
    "Lyra": "Build II is set up for a second stream.",
    "Nova": "Starting an independent second implementation stream.",
    "Sage": "Research room ready.",
    "Iris": "Review room ready.",
    "Vega": "Looking into the next feature.",
    "Orbit": "Preparing the next review.",
}


def reply_text(name):
    return REPLIES.get(name, name + " here: done.")


class Agent:
    def __init__(self, name, log_dir):
        self.name = name
        self.log = None
        if log_dir:
            safe = re.sub(r"[^A-Za-z0-9_-]", "_", name) or "agent"
            self.log = open(os.path.join(log_dir, safe + ".log"), "a", encoding="utf-8")

    def send(self, message):
        sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
        sys.stdout.flush()

    def received(self, line):
        if self.log:
            self.log.write(line + "\n")
            self.log.flush()


class CodexAgent(Agent):
    """The Codex app-server's side of what the application's client sends."""

    def __init__(self, name, log_dir):
        super().__init__(name, log_dir)
        self.thread = "demo-" + re.sub(r"[^a-z0-9]", "-", name.lower())
        self.turns = 0

    def result(self, request_id, result):
        self.send({"id": request_id, "result": result})

    def handle(self, message):
        method = message.get("method")
        if "id" not in message or not isinstance(method, str):
            return  # notifications ("initialized") and answers need nothing
        request_id = message["id"]
        if method == "initialize":
            self.result(request_id, {"userAgent": "demo-agent", "platformFamily": "unix", "platformOs": "linux"})
        elif method == "account/read":
            self.result(request_id, {"account": None, "requiresOpenaiAuth": False})
        elif method == "account/rateLimits/read":
            self.result(request_id, {"rateLimits": None})
        elif method == "model/list":
            self.result(request_id, {
                "data": [{"model": "demo", "displayName": "Offline demo", "isDefault": True,
                          "defaultReasoningEffort": "medium",
                          "supportedReasoningEfforts": [{"reasoningEffort": "medium", "description": "Demo"}]}],
                "nextCursor": None,
            })
        elif method in ("thread/start", "thread/resume"):
            self.result(request_id, {"thread": {"id": self.thread}, "model": "demo"})
        elif method == "turn/start":
            self.turns += 1
            turn = "turn-%d" % self.turns
            self.result(request_id, {"turn": {"id": turn, "status": "inProgress"}})
            self.run_turn(turn)
        elif method == "turn/interrupt":
            self.result(request_id, {})
        else:
            self.result(request_id, {})

    def run_turn(self, turn):
        ids = {"threadId": self.thread, "turnId": turn}
        item = "msg-" + turn
        text = reply_text(self.name)
        self.send({"method": "turn/started", "params": {"threadId": self.thread,
                                                        "turn": {"id": turn, "status": "inProgress"}}})
        self.send({"method": "item/agentMessage/delta", "params": dict(ids, itemId=item, delta=text)})
        self.send({"method": "item/completed",
                   "params": dict(ids, item={"type": "agentMessage", "id": item, "text": text})})
        self.send({"method": "turn/completed", "params": {"threadId": self.thread,
                                                          "turn": {"id": turn, "status": "completed"}}})


class AcpAgent(Agent):
    """An ACP agent as Kiro, Cursor and OpenCode are reached."""

    def __init__(self, name, log_dir):
        super().__init__(name, log_dir)
        self.session = "demo-" + re.sub(r"[^a-z0-9]", "-", name.lower())
        self.messages = 0

    def send(self, message):
        super().send(dict(message, jsonrpc="2.0"))

    def result(self, request_id, result):
        self.send({"id": request_id, "result": result})

    def handle(self, message):
        method = message.get("method")
        if "id" not in message or not isinstance(method, str):
            return  # session/cancel and answers: nothing is ever left running
        request_id = message["id"]
        if method == "initialize":
            self.result(request_id, {"protocolVersion": 1, "agentCapabilities": {"loadSession": False},
                                     "authMethods": [], "agentInfo": {"name": "demo-agent", "version": "1"}})
        elif method == "session/new":
            self.result(request_id, {"sessionId": self.session})
        elif method == "session/prompt":
            self.messages += 1
            self.send({"method": "session/update", "params": {
                "sessionId": self.session,
                "update": {"sessionUpdate": "agent_message_chunk", "messageId": "msg-%d" % self.messages,
                           "content": {"type": "text", "text": reply_text(self.name)}}}})
            self.result(request_id, {"stopReason": "end_turn"})
        elif method == "_kiro.dev/commands/options":
            self.result(request_id, {"options": [{"value": "medium"}]})
        elif method == "_kiro.dev/commands/execute":
            self.result(request_id, {"success": True})
        elif method in ("authenticate", "session/set_config_option", "session/set_mode", "session/set_model"):
            self.result(request_id, {})
        else:
            self.send({"id": request_id, "error": {"code": -32601, "message": "unknown method " + method}})


def main(argv):
    # The launchers append their own words ("app-server", "--stdio"); only the name and
    # "--acp" matter here.
    if len(argv) < 2 or not argv[1] or argv[1].startswith("-"):
        sys.stderr.write("usage: demo_agent.py NAME [--acp]\n")
        return 2
    kind = AcpAgent if "--acp" in argv[2:] else CodexAgent
    agent = kind(argv[1], os.environ.get("KESTRANE_DEMO_AGENT_LOG"))
    for raw in sys.stdin:
        line = raw.rstrip("\n")
        agent.received(line)
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if isinstance(message, dict):
            agent.handle(message)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (BrokenPipeError, KeyboardInterrupt):
        sys.exit(0)
