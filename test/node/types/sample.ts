// A typed application of the module: it must compile against index.d.ts, and the misuses marked below must
// not.
import * as rtc from 'brisvel_rtc_sdk';

// The packed buffers: a 2-byte header, then little-endian fields.
class Packer {
  private bytes: number[] = [0, 1];
  i32(v: number): this {
    for (let i = 0; i < 4; ++i) this.bytes.push((v >>> (8 * i)) & 0xff);
    return this;
  }
  bool(v: boolean): this {
    this.bytes.push(v ? 1 : 0);
    return this;
  }
  str(s: string): this {
    const utf8 = Array.from(s, (c) => c.charCodeAt(0) & 0x7f);
    this.bytes.push(utf8.length & 0xff, utf8.length >> 8, ...utf8);
    return this;
  }
  buffer(): ArrayBuffer {
    return new Uint8Array(this.bytes).buffer;
  }
}

const conn: rtc.RtcConnection = { roomId: 'room-1', userId: 'alice' };
const events: string[] = [];

const handler: rtc.RtcEngineEventHandler = {
  onJoinRoomSuccess(c, elapsed) { events.push(`joined ${c.roomId} in ${elapsed} ms`); },
  onUserJoined(c, userId, elapsed) { events.push(`${userId} joined ${c.roomId} after ${elapsed}`); },
  onUserMuteVideo(c, userId, sourceType, muted) { events.push(`${userId} ${sourceType} ${muted ? 'off' : 'on'}`); },
  onCustomRoomMessage(c, userId, nickName, eventName, data) { events.push(`${nickName}: ${eventName} ${data}`); },
  onSEIMessageReceived(c, userId, message) { events.push(`${userId} in the picture: ${message}`); },
  onError(c, code, message) { events.push(`error ${code}: ${message}`); },
  onScreenCaptureStopped(reason) { events.push(`screen stopped ${reason}`); },
};

rtc.globalInit({ filesDir: '/data/app/files' });
const handle: number = rtc.createEngine();
if (rtc.setEventHandler(handler) === -1) events.push('no engine');

const auth = new Packer().str('app-1').str(rtc.generateToken('app-1', 'key', conn.roomId, conn.userId, 'sign', 1)).str('')
  .str('').buffer();
const room = new Packer().str('').i32(1).bool(false).bool(false).buffer();
const media = new Packer().bool(true).bool(true).bool(false).bool(false).bool(false).bool(true).buffer();
const joined: number = rtc.joinRoom(conn, auth, room, media);

rtc.registerAudioFrameObserver({
  onRemoteAudioFrame(userId: string, frame: rtc.AudioFrameOut) {
    const pcm = new Int16Array(frame.data);
    events.push(`${userId}: ${pcm.length / frame.channel} samples at ${frame.sampleRate} Hz`);
  },
});
rtc.registerRoomAudioFrameObserver(null);
rtc.pushExternalAudioFrame({ data: new Int16Array(320), sampleRate: 16000, channel: 1 });
rtc.pushExternalVideoFrame({ data: new Uint8Array(640 * 360 * 3 / 2), width: 640, height: 360, timestampNs: 0 });
const sink: number = rtc.registerVideoSinkForTesting('remote-view', (frame: rtc.VideoFrameOut) => {
  events.push(`${frame.width}x${frame.height}: ${frame.data.byteLength} bytes at ${frame.timestampUs}`);
});
rtc.setupRemoteVideo({ xcomponentId: 'remote-view', sourceType: 0 }, 'bob', conn);
const sent: boolean = rtc.sendCustomRoomMessage('chat', 'hello', conn);
const sei: boolean | undefined = rtc.sendSEIMsg('sei', conn);

rtc.lumoLogInit({ logDir: '/data/app/files/logs', mirrorToHilog: false });
rtc.lumoLogAdd('a line', 1);
rtc.lumoLogGetFilePath('2024-05-06', (result: rtc.LogResult) => {
  events.push(result.errCode === 0 && result.path ? result.path : `no file (${result.errCode})`);
});
const files: Record<string, number> = rtc.lumoLogAllFiles();
rtc.pavoInitialize({ appId: 'app-1', deviceId: 'device-1', logLevel: 2 });
rtc.pavoAddBusinessMonitor({ key: 'join', value: joined, tags: { room: conn.roomId } });
rtc.leaveRoom(conn);

// Misuses the declarations refuse.
// @ts-expect-error a connection needs both texts
rtc.leaveRoom({ roomId: 'room-1' });
// @ts-expect-error packed arguments are ArrayBuffers, not objects
rtc.joinRoom(conn, { appId: 'a' }, room, media);
// @ts-expect-error an audio frame carries its data
rtc.pushExternalAudioFrame({ sampleRate: 16000 });
// @ts-expect-error the observer's frame is an AudioFrameOut
rtc.registerAudioFrameObserver({ onRemoteAudioFrame(userId: number) {} });
// @ts-expect-error a test sink takes a function or null
rtc.registerVideoSinkForTesting('remote-view', {});
// @ts-expect-error log results come through a callback
const direct: rtc.LogResult = rtc.lumoLogQueryNeedUpload('device-1');

export { handle, sent, sei, files, events, direct };
