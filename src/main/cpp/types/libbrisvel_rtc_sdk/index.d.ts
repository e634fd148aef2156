// The Node-API module brisvel_rtc_sdk: one process-wide engine, driven from JavaScript. Engine methods
// answer their "no engine" result (mostly -1) until createEngine() has run; generateToken, the monitoring
// (pavo...) methods, onAppBackground/onAppForeground and the log store (lumoLog...) work without one.
// Room operations post their work and return at once; their outcome arrives through the event handler.
// While a room is joined (from a joinRoom that returned 0 until leaveRoom) the module keeps the Node event
// loop alive; at any other time it never holds the process open.

/** A room connection: the room and the local user in it. Other properties are ignored. */
export interface RtcConnection {
  roomId: string;
  userId: string;
}

/** Video sources: 0 camera, 2 screen, 97 custom screen, 98 and 99 custom (application-fed) video. */
export type VideoSourceType = number;
/** Publish states: 0 idle, 1 publishing, 2 published, 3 unpublished. */
export type StreamPublishState = number;
/** Subscribe states: 0 idle, 1 subscribing, 2 subscribed, 3 unsubscribed. */
export type StreamSubscribeState = number;
/** Connection states: 1 disconnected, 2 connecting, 3 connected, 4 reconnecting, 5 failed. */
export type ConnectionStateType = number;
/** 0 connecting, 1 join success, 2 interrupted, 3 join failed, 4 left, 5 network lost, 6 rejoin needed. */
export type ConnectionChangedReasonType = number;

/** A render target: the XComponent that shows a video source. */
export interface VideoCanvas {
  sourceType?: VideoSourceType;
  xcomponentId?: string;
  renderMode?: number;
  mirrorMode?: number;
}

/** Binary data: an ArrayBuffer, any typed array or a DataView (a view: its own window of its buffer). */
export type FrameData = ArrayBuffer | ArrayBufferView;

/**
 * Audio the application hands to the engine. PCM (codecType 0) is interleaved 16-bit: samples x channel x 2
 * bytes must fit the data (dataSize when given, else the whole buffer); a channel below 2 is mono and
 * missing samples are computed from the bytes. Opus (codecType 1, pushExternalAudioFrame only) needs
 * dataSize, sampleRate, channel and samples. A frame that does not fit is dropped.
 */
export interface AudioFrameIn {
  data: FrameData;
  codecType?: 0 | 1;
  dataSize?: number;
  sampleRate?: number;
  channel?: number;
  samples?: number;
}

/** Audio the engine hands to an observer: interleaved 16-bit PCM. */
export interface AudioFrameOut {
  data: ArrayBuffer;
  sampleRate: number;
  channel: number;
  timestamp: 0;
  sampleFormat: 0;
  samples: number;
}

/**
 * A video frame the application pushes. Type 0 is planar I420 (a stride of 0 means the plane's width; every
 * plane at its stride must fit the data); types 1 and 2 carry one encoded H.264 access unit. The time stamp
 * is in nanoseconds; rotation is 0, 90, 180 or 270 (anything else is 0).
 */
export interface VideoFrameIn {
  data: FrameData;
  type?: 0 | 1 | 2;
  dataSize?: number;
  width: number;
  height: number;
  strideY?: number;
  strideU?: number;
  strideV?: number;
  timestampNs?: number;
  rotation?: number;
}

/** The application's event handler: every method is optional; events without a method are dropped. */
export interface RtcEngineEventHandler {
  onJoinRoomSuccess?(conn: RtcConnection, elapsed: number): void;
  onLeaveRoom?(conn: RtcConnection): void;
  onUserJoined?(conn: RtcConnection, userId: string, elapsed: number): void;
  onUserOffline?(conn: RtcConnection, userId: string): void;
  onAudioStreamPublishStateChanged?(conn: RtcConnection, oldState: StreamPublishState, newState: StreamPublishState,
                                    elapsed: number): void;
  onVideoStreamPublishStateChanged?(conn: RtcConnection, sourceType: VideoSourceType, oldState: StreamPublishState,
                                    newState: StreamPublishState, elapsed: number): void;
  onUserMuteAudio?(conn: RtcConnection, userId: string, muted: boolean): void;
  onUserMuteVideo?(conn: RtcConnection, userId: string, sourceType: VideoSourceType, muted: boolean): void;
  onAudioSubscribeStateChanged?(conn: RtcConnection, userId: string, oldState: StreamSubscribeState,
                                newState: StreamSubscribeState, elapsed: number): void;
  onVideoSubscribeStateChanged?(conn: RtcConnection, userId: string, sourceType: VideoSourceType,
                                oldState: StreamSubscribeState, newState: StreamSubscribeState, elapsed: number): void;
  onConnectOtherRoom?(conn: RtcConnection, userId: string, code: number, message: string): void;
  onDisconnectOtherRoom?(conn: RtcConnection, userId: string, code: number, message: string): void;
  onCustomRoomMessage?(conn: RtcConnection, userId: string, nickName: string, eventName: string, data: string): void;
  onCustomMessage?(conn: RtcConnection, userId: string, nickName: string, eventName: string, data: string): void;
  /** A message another user carried in its video (sendSEIMsg). */
  onSEIMessageReceived?(conn: RtcConnection, userId: string, message: string): void;
  onFirstRemoteVideoFrameReceived?(conn: RtcConnection, userId: string, sourceType: VideoSourceType, width: number,
                                   height: number, elapsed: number): void;
  onError?(conn: RtcConnection, code: number, message: string): void;
  onWarning?(conn: RtcConnection, code: number, message: string): void;
  onConnectionLost?(conn: RtcConnection): void;
  onConnectionStateChanged?(conn: RtcConnection, state: ConnectionStateType, reason: ConnectionChangedReasonType): void;
  onScreenCaptureStarted?(): void;
  /** 0 stopped by the application, 3 the capture did not start, 4 (and others) stopped by the platform. */
  onScreenCaptureStopped?(reason: number): void;
}

export interface AudioFrameObserver {
  onRemoteAudioFrame?(userId: string, frame: AudioFrameOut): void;
}

export interface RoomAudioFrameObserver {
  onRoomAudioFrame?(frame: AudioFrameOut): void;
}

// ---- Start-up.

/** Opens the log store under `context.filesDir` + "/ZRTCLogV2" (or the application files directory). */
export function globalInit(context?: { filesDir?: string }): void;
/** Creates (once) and initialises the engine; the handle is opaque. */
export function createEngine(): number;
/** Installs the handler (an object, or a function carrying the methods). -1 without an engine or a handler. */
export function setEventHandler(handler: RtcEngineEventHandler | ((...args: unknown[]) => void)): number | undefined;

// ---- Set-up, rooms, users and messages.

/** Hands the engine its configuration text (`options.config`); an empty one changes nothing. */
export function setSDKConfig(options: { config?: string }): number;
export function getVersion(): string;
export function getErrorDescription(code: number): string;
export function queryDeviceScore(): number;
export function setEnv(isGray?: boolean): void;
export function setDeviceId(deviceId: string): void;
/**
 * Joins a room. `auth`, `roomConfig` and `mediaOptions` are packed buffers: a 2-byte header, then
 * little-endian fields with no padding (int32: 4 bytes, bool: 1, string: u16 length + UTF-8 bytes).
 * auth: appId, token, nonce, timestamp (strings). roomConfig: pushLiveUrl (string), roomTemplate (int32),
 * usedLive, isBroadcaster (bools). mediaOptions: autoSubscribeAudio, autoSubscribeVideo, publishMicrophone,
 * publishCamera, publishEncodedVideo, enableCustomAudioCapture (bools); autoSubscribeAudio, autoSubscribeVideo,
 * publishMicrophone and publishCamera are read and change nothing. A buffer over 65,535 bytes is
 * refused (-1). 0 when the join was posted; onJoinRoomSuccess or onError follows.
 */
export function joinRoom(conn: RtcConnection, auth: ArrayBuffer, roomConfig: ArrayBuffer, mediaOptions: ArrayBuffer): number;
export function leaveRoom(conn: RtcConnection): number;
export function connectOtherRoom(isMutual: boolean, remoteUserId: string, remoteRoomId: string, conn: RtcConnection): number;
export function disconnectOtherRoom(remoteUserId: string, remoteRoomId: string, conn: RtcConnection): number;
export function getUserInfoByUserId(userId: string): number;
export function registerLocalUserInfo(appId: string, userId: string, nickName: string): number;
/** options: packed sourceType, maxWidth, maxHeight, maxBitrate (int32). */
export function setRemoteVideoSubscriptionOptions(userId: string, options: ArrayBuffer, conn: RtcConnection): number;
export function changeSubscribeVideoStream(userId: string, modelType: number, streamType: number,
                                           sourceType: VideoSourceType, conn: RtcConnection): number;
/** Texts are cut to 2047 bytes. undefined without an engine. */
export function sendSEIMsg(message: string, conn: RtcConnection): boolean | undefined;
/** The message is cut to 4095 bytes, the event name to 2047. */
export function sendCustomRoomMessage(eventName: string, message: string, conn: RtcConnection): boolean;
export function sendCustomMessage(remoteUserId: string, eventName: string, message: string, conn: RtcConnection): boolean;

// ---- Video, camera, screen and rendering.

export function setupLocalVideo(canvas: VideoCanvas): number;
export function startPreview(sourceType: VideoSourceType): number;
export function stopPreview(sourceType: VideoSourceType): number;
/** Muting the camera stops the camera capture; muting the screen stops the screen capture. */
export function muteLocalVideoStream(mute: boolean, sourceType: VideoSourceType, conn: RtcConnection): number;
export function setupRemoteVideo(canvas: VideoCanvas, userId: string, conn: RtcConnection): number;
export function muteRemoteVideoStream(mute: boolean, userId: string, sourceType: VideoSourceType, conn: RtcConnection): number;
export function muteAllRemoteVideoStreams(mute: boolean, text: string): number;
/**
 * config: packed sourceType, captureResolution, resolution, orientation, frameRate, maxFrameRate, maxBitrate,
 * minBitrate (int32), multiStream (bool), codecType (int32).
 */
export function setVideoEncoderConfiguration(config: ArrayBuffer): number;
export function setLocalRenderMode(sourceType: VideoSourceType, renderMode: number, mirrorMode: number): number;
export function setLocalRenderTargetFps(sourceType: VideoSourceType, targetFps: number): number;
export function setRemoteRenderTargetFps(sourceType: VideoSourceType, targetFps: number): number;
export function setRemoteRenderMode(userId: string, sourceType: VideoSourceType, renderMode: number, mirrorMode: number,
                                    conn: RtcConnection): number;
/** config: packed resolution (preset 0-4), frameRate, bitrate, camera position (0 front, 1 back, 2 external). */
export function startCameraCapture(config: ArrayBuffer): number;
export function stopCameraCapture(): number;
export function switchCamera(): number;
export function onAppBackground(): void;
export function onAppForeground(): void;
export function setCameraDeviceOrientation(type: number, orientation: number): number;
/**
 * Sets the screen encoder configuration and starts the platform screen capture; the result is the
 * configuration's. "onScreenCaptureStarted" or "onScreenCaptureStopped" follow.
 */
export function startScreenCapture(config: ArrayBuffer): number;
/** Stops the platform screen capture ("onScreenCaptureStopped" with 0 follows) and the engine's screen. */
export function stopScreenCapture(): number;
export function setScreenCaptureOrientation(type: number, orientation: number): number;

// ---- Audio, mixing and external media.

export function muteLocalAudioStream(mute: boolean, conn: RtcConnection): number;
export function muteRemoteAudioStream(mute: boolean, userId: string, conn: RtcConnection): number;
/** Checks its arguments and returns 0; it changes no subscription (muteRemoteAudioStream does, per user). */
export function muteAllRemoteAudioStreams(mute: boolean, text: string): number;
export function subscribeMillionAudio(conn: RtcConnection): number;
export function unSubscribeMillionAudio(conn: RtcConnection): number;
/** Logs and returns 0: no volume indication is raised. */
export function enableAudioVolumeIndication(interval: number, smooth: number, reportVad: boolean): number;
/** -2 before a room exists, else 0; the audio engine's in-ear monitor does nothing. */
export function enableInEarMonitoring(enabled: boolean): number;
/** Logs and returns 0: there is no loopback recording. */
export function enableLoopbackRecording(enabled: boolean, deviceName: string): number;
/** Logs and returns 0: there is no loopback recording. */
export function adjustLoopbackSignalVolume(volume: number): number;
/** Logs and returns 0: there is no loopback recording. */
export function getLoopbackRecordingVolume(): number;
/** Reaches the audio engine, which changes no volume. */
export function setAudioCaptureVolume(channel: number, volume: number): void;
/** The four subscribe lists check their arguments and return 0; no list reaches the engine. */
export function setSubscribeAudioBlocklist(userIds: string[], conn: RtcConnection): number;
export function setSubscribeAudioAllowlist(userIds: string[], conn: RtcConnection): number;
export function setSubscribeVideoBlocklist(userIds: string[], conn: RtcConnection): number;
export function setSubscribeVideoAllowlist(userIds: string[], conn: RtcConnection): number;
/**
 * encoderParam: packed pushLiveUrl (string), audioSampleRate, audioBitrate, audioChannels, videoBitrate,
 * videoWidth, videoHeight, videoFrame, videoGop (int32), seiText (string). mixingConfig: packed
 * backgroundColor (int32), backgroundImg (string), then a u16 count of layouts, each userId (string),
 * locationX, locationY, width, height, layer (int32), audioMix, videoMix (bool), backgroundColor (int32),
 * backgroundImg (string), sourceType, renderMode (int32).
 */
export function startPublishMixStream(encoderParam: ArrayBuffer, mixingConfig: ArrayBuffer): number;
export function stopPublishMixStream(): number;
/** PCM only. The frame is checked and handed to the audio engine, which mixes nothing in. */
export function mixExternalAudioData(conn: RtcConnection, frame: AudioFrameIn): void;
/** PCM only. The frame is checked and handed to the audio engine, which mixes nothing in. */
export function mixShareAudioData(conn: RtcConnection, frame: AudioFrameIn): void;
export function externalVideoBuffer(index: number, buffer: ArrayBuffer, length: number): void;
/** PCM or Opus. */
export function pushExternalAudioFrame(frame: AudioFrameIn): void;
export function cleanSendBuffer(seconds: number): void;
/** Anything but an object or a function unregisters. */
export function registerAudioFrameObserver(observer: AudioFrameObserver | null): void;
export function registerRoomAudioFrameObserver(observer: RoomAudioFrameObserver | null): void;
export function pushExternalVideoFrame(frame: VideoFrameIn): void;

/** A video frame handed to a test sink: tightly packed I420 (Y, then U, then V, each at its plane's width). */
export interface VideoFrameOut {
  width: number;
  height: number;
  timestampUs: number;
  rtpTimestamp: number;
  data: ArrayBuffer;
}
/**
 * Test seam standing in for an XComponent's renderer where there is no view: registers `onFrame` as the
 * renderer of the view `xcomponentId`, which setupRemoteVideo({xcomponentId}, ...) then binds a remote video
 * to, as it binds a surface (register first). Every frame drawn there is handed over copied; while a few wait
 * for JavaScript, newer ones are dropped. Registering again under the id replaces the function and keeps
 * the binding; null disposes the renderer. Works without an engine. 0, or -1 for an empty id or an
 * `onFrame` that is neither a function nor null.
 */
export function registerVideoSinkForTesting(xcomponentId: string, onFrame: ((frame: VideoFrameOut) => void) | null): number;

/** The picture last presented on a stand-in view's surface: RGBA rows, top row first. */
export interface XComponentPicture {
  width: number;
  height: number;
  /** Pictures presented on the surface so far. */
  frames: number;
  data: ArrayBuffer;
}
/**
 * Test seam of a platform without views: makes a stand-in XComponent of `xcomponentId` and `width` x `height`
 * (1 to 4096), loads it as ArkUI loads a view (the module's XComponent hook makes its renderer) and creates its
 * surface. -1 for a missing id or a bad size. A second load of an id keeps its component and renderer.
 */
export function loadXComponentForTesting(xcomponentId: string, width: number, height: number): number;
/** What the view shows, or null for a view that was not loaded or has shown nothing. */
export function readXComponentForTesting(xcomponentId: string): XComponentPicture | null;
/** Destroys the view's surface (its renderer stops until a new load) and forgets the view; -1 if unknown. */
export function unloadXComponentForTesting(xcomponentId: string): number;

/** The stand-in platform's screen captures. */
export interface ScreenCaptureHeld {
  /** Captures made and not released. */
  instances: number;
  running: number;
  /** Pictures rendered since the process started. */
  videoFrames: number;
}
/**
 * Test seam of the platform's screen capture: "state" reports the platform state code `value` to every running
 * capture, "error" the error code `value`, "failStarts" makes the next `value` starts fail; any other action
 * only reads. Returns once the reports have been handled.
 */
export function screenCaptureForTesting(action: string, value?: number): ScreenCaptureHeld;
/**
 * Test seam of the platform's video codecs: every frame of every hardware encoder takes `ms` longer on the
 * codec's own thread (0 ends it). Returns the delay now in force.
 */
export function encoderDelayForTesting(ms: number): number;
/**
 * Test seam of the capture-side audio processing: false turns echo cancellation, noise suppression, gain control
 * and the filter off, true gives back what they were. 0, or -1 without a running processing module.
 */
export function audioProcessingForTesting(on: boolean): number;

// ---- Logging, tokens and monitoring.

export function setLogLevel(level: number): number;
export function writeLog(level: number, message: string): number;
/** A 60-character room token signed with `key`; each text contributes at most 2047 bytes. */
export function generateToken(appId: string, appKey: string, roomId: string, userId: string, key: string,
                              timestamp?: number): string;

export interface PavoConfig {
  appId?: string;
  appSecret?: string;
  /** "1.0.0" when missing. */
  sdkVer?: string;
  deviceId?: string;
  appVer?: string;
  appMinVer?: string;
  deviceModel?: string;
  osType?: string;
  osVersion?: string;
  channel?: string;
  network?: string;
  carrier?: string;
  resolution?: string;
  /** 0 debug, 1 info, 2 warn, 3 error (when missing). */
  logLevel?: number;
}
export interface BusinessMonitor {
  key?: string;
  msg?: string;
  value?: number;
  status?: number;
  delayMill?: number;
  /** Names up to 255 bytes; values are strings up to 1023 bytes. */
  tags?: Record<string, string>;
}
export interface LaunchMonitor {
  premain?: number;
  main?: number;
  ctrl?: number;
  startup?: number;
  start?: number;
  openurl?: string;
  uniqueId?: string;
  ext?: string;
}
/** 0 when the monitoring client took the configuration, -1 otherwise. */
export function pavoInitialize(config: PavoConfig): number;
export function pavoAddBusinessMonitor(metric: BusinessMonitor): boolean;
export function pavoAddLaunchMonitor(launch: LaunchMonitor): boolean;
export function pavoSetUserId(userId: string): void;

// ---- The log store.

export interface LumoLogInitConfig {
  logDir?: string;
  /** logDir + "/mmap" when missing. */
  mmapDir?: string;
  fileMaxMB?: number;
  maxReversedDay?: number;
  debug?: number;
  mirrorToHilog?: boolean;
}
/**
 * The answer of an asynchronous log-store method. errCode: 0 done (httpStatus and body follow), -1 not
 * initialised, -2 an empty or invalid argument, -3 the file cannot be read, -4 no HTTP response, -6 no file
 * for the date.
 */
export interface LogResult {
  errCode: number;
  httpStatus: number;
  body: string;
  path?: string;
}
export type LogResultCallback = (result: LogResult) => void;

/** 0, or -2 (no directory) or -3 (the files cannot be opened). */
export function lumoLogInit(config: LumoLogInitConfig): number;
export function lumoLogIsInitialized(): boolean;
export function lumoLogAdd(text: string, level?: number): void;
/** With true, returns after the lines added so far are written. */
export function lumoLogFlush(sync?: boolean): void;
/** Dates are "YYYY-MM-DD"; today's answer is a snapshot holding every line added before the call. */
export function lumoLogGetFilePath(date: string, callback: LogResultCallback): void;
export function lumoLogUpload(url: string, date: string, appId: string, unionId: string, deviceId: string,
                              callback: LogResultCallback): void;
export function lumoLogAddUploadRecord(deviceId: string, date: string, callback: LogResultCallback): void;
export function lumoLogQueryNeedUpload(deviceId: string, callback: LogResultCallback): void;
export function lumoLogDeleteUploaded(deviceId: string, callback: LogResultCallback): void;
export function lumoLogQueryDevConfig(deviceId: string, callback: LogResultCallback): void;
export function lumoLogDeleteDevConfig(deviceId: string, callback: LogResultCallback): void;
export function lumoLogSetDomain(domain: string): void;
export function lumoLogSetMirror(enabled: boolean): void;
export function lumoLogSetAppVersion(version: string): void;
export function lumoLogSetBundleVersion(version: string): void;
export function lumoLogSetUploadPlatform(platform?: number): void;
export function lumoLogGetAppVersion(): string;
export function lumoLogGetBundleVersion(): string;
export function lumoLogGetUploadPlatform(): number;
export function lumoLogClearAll(): void;
/** Each daily file by its date, with its size in bytes. */
export function lumoLogAllFiles(): Record<string, number>;
