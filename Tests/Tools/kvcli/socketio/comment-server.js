// The comment server's live side on the real socket.io server (version 4, engine 3
// allowed), for the client's interoperability test. It listens on 127.0.0.1 (the port
// given, 0 for any free one) and prints one line per thing the test looks at:
//   listening PORT
//   join CAMERA USER EIO            a socket joined its camera's room
//   comment CAMERA JSON             a stored comment, as it was forwarded
//   refused CAMERA JSON             a refused comment
//   heartbeat EIO                   a ping or pong went over a socket
//   leave CAMERA USER REASON        a socket left
//
// Namespace "/camera_discuss_realtime": the handshake's query names the camera
// ("camera_id") and the user ("u_id"). Every socket of a camera is told the audience
// ("current_connections", the count alone) when one joins or leaves. An emitted
// "camera_discuss" with its acknowledgement is stored when its content is a non-empty
// text and its "camera_index" is the socket's camera: acknowledged {"result": "OK",
// "id": N} and forwarded to the camera's other sockets with its index, send time and
// author; otherwise acknowledged {"result": "error"}.
//
//   node comment-server.js [--port N] [--ping-interval MS] [--ping-timeout MS]
"use strict";

const http = require("http");
const { Server } = require("socket.io");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value) || value < 0) {
    console.error(`comment-server: ${name} wants a whole number`);
    process.exit(2);
  }
  return value;
}

const port = option("--port", 0);
const pingInterval = option("--ping-interval", 25000);
const pingTimeout = option("--ping-timeout", 20000);

function say(line) {
  process.stdout.write(line + "\n");
}

function sendTime(date) {
  const two = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
         `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

const httpServer = http.createServer();
const io = new Server(httpServer, { allowEIO3: true, pingInterval, pingTimeout, cors: { origin: false } });
const live = io.of("/camera_discuss_realtime");
let nextIndex = 1000;

function text(value) {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

async function tellAudience(camera) {
  const sockets = await live.in(camera).fetchSockets();
  live.to(camera).emit("current_connections", sockets.length);
}

live.on("connection", (socket) => {
  const camera = text(socket.handshake.query.camera_id);
  const user = text(socket.handshake.query.u_id);
  const eio = socket.conn.protocol;
  const room = "camera:" + camera;
  socket.join(room);
  say(`join ${camera} ${user} ${eio}`);
  tellAudience(room);

  // Engine 4: the server pings and the client answers; engine 3: the other way round.
  socket.conn.on("packet", (packet) => {
    if (packet.type === "ping" || packet.type === "pong") say(`heartbeat ${eio}`);
  });
  socket.conn.on("packetCreate", (packet) => {
    if (packet.type === "ping" || packet.type === "pong") say(`heartbeat ${eio}`);
  });

  socket.on("camera_discuss", (comment, ack) => {
    const reply = typeof ack === "function" ? ack : () => {};
    const ok = comment !== null && typeof comment === "object" && text(comment.content).trim() !== "" &&
               text(comment.camera_index) === camera;
    if (!ok) {
      say(`refused ${camera} ${JSON.stringify(comment === undefined ? null : comment)}`);
      reply({ result: "error" });
      return;
    }
    const stored = {
      camera_index: camera,
      index: String(nextIndex++),
      content: text(comment.content),
      sendtime: sendTime(new Date()),
      replay_index: text(comment.replay_index),
      user_index: text(comment.user_index),
      name: "用户" + text(comment.user_index),
      photourl: "",
    };
    say(`comment ${camera} ${JSON.stringify(stored)}`);
    reply({ result: "OK", id: Number(stored.index) });
    socket.to(room).emit("camera_discuss", stored);
  });

  socket.on("disconnect", (reason) => {
    say(`leave ${camera} ${user} ${reason}`);
    tellAudience(room);
  });
});

httpServer.listen(port, "127.0.0.1", () => say(`listening ${httpServer.address().port}`));

// Ends with its parent's pipe (the test) or a signal.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
process.on("SIGTERM", () => process.exit(0));
