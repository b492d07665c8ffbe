// The native side as stand-ins inside the page, for the whole-application benchmarks' fair
// reference: the real control panel in a bare WebKitGTK window, with every call of the page
// answered in the page itself and the events the native side would send made here at the same
// rates. What it stands in for, as the benchmarks run quelmo:
//   - the fake FTMS treadmill (0.5 .. 6.0 km/h): connected at once, its data every second while
//     connected as the native side reports it (a change only: distance, elapsed time and steps go
//     on while the belt runs), the control point's start, stop and target speed;
//   - the game announced through mDNS: its OSC and OSCQuery addresses known and answering, so the
//     avatar parameters are kept in step with it;
//   - the headset runtime absent (its status every 3 s), no overlay, no update;
//   - the settings file and the data folder, in memory;
//   - the native log's level, Info, as the app gives it to its page.
// With "walking", the belt is started as an OSC peer starts it ("/Quelmo/Treadmill/Enable" off,
// then on) once the page follows OSC messages and the treadmill is connected.
//
// The host puts `const STAND_IN = {scenario: "standing" | "walking", settings: {...}};` in front
// of this text and injects it at document start, before the page's own scripts.
(() => {
  if (window.__QUELMO_IPC__) return;
  // Notes for the benchmark, on the host's standard output.
  const note = (text) => window.webkit.messageHandlers.standIn.postMessage(text);
  const listeners = new Map();
  let nextId = 1;

  const deliver = (name, payload) => {
    const forEvent = listeners.get(name);
    if (!forEvent) return;
    for (const callback of [...forEvent.values()]) {
      try { callback({ event: name, payload }); } catch (e) { console.error(e); }
    }
  };
  const listening = (name) => (listeners.get(name)?.size ?? 0) > 0;

  // --- the data folder ---
  const files = new Map([['app_settings.dat', JSON.stringify(STAND_IN.settings)]]);
  const missing = (path) => Promise.reject(`failed to read ${path}: No such file or directory`);

  // --- the treadmill ---
  const RANGE = { min_speed: 0.5, max_speed: 6.0, min_step: 0.1 };
  const belt = { connected: false, running: false, speed: 0, target: null, distance: 0, elapsed: 0, steps: 0,
    status: { type: 'Unknown' } };
  const ftmsState = () => ({ status: belt.status, speed: belt.speed, total_distance: Math.floor(belt.distance),
    elapsed_time: Math.floor(belt.elapsed), steps: Math.floor(belt.steps), max_speed: RANGE.max_speed,
    min_speed: RANGE.min_speed });
  const changed = (status) => {
    belt.status = status;
    deliver('ftms-device-state-updated-event', ftmsState());
  };
  const connect = () => {
    if (belt.connected) return;
    belt.connected = true;
    deliver('ftms-device-connection-status-updated-event', true);
    deliver('ftms-device-machine-features-updated-event',
      ['TotalDistanceSupported', 'StepCountSupported', 'ElapsedTimeSupported']);
    deliver('ftms-device-target-setting-features-updated-event', ['SpeedTargetSettingSupported']);
    deliver('ftms-device-supported-speed-range-updated-event', RANGE);
    let last = performance.now();
    let lastState = '';
    setInterval(() => {
      const now = performance.now();
      if (belt.running && belt.speed > 0) {
        const metres = (belt.speed / 3.6) * ((now - last) / 1000);
        belt.distance += metres;
        belt.elapsed += (now - last) / 1000;
        belt.steps += metres / 0.7;
      }
      last = now;
      const state = JSON.stringify(ftmsState());
      if (state === lastState) return;
      lastState = state;
      deliver('ftms-device-state-updated-event', JSON.parse(state));
    }, 1000);
  };

  // --- the game ---
  const GAME_OSC = '127.0.0.1:9000';
  const GAME_OSCQUERY = '127.0.0.1:9001';

  const answers = {
    'plugin:event|listen': () => null,
    'plugin:event|unlisten': () => null,
    'plugin:event|emit': (a) => { setTimeout(() => deliver(a.event, a.payload)); return null; },
    'plugin:event|emit_to': (a) => { if (a.target === 'main') setTimeout(() => deliver(a.event, a.payload)); return null; },
    'plugin:log|log': () => null,
    'plugin:app|version': () => '0.2.6',
    'plugin:app|name': () => 'Quelmo',
    'plugin:path|resolve_directory': (a) => `/stand-in/${a.directory}`,
    'plugin:path|join': (a) => a.paths.join('/'),
    'plugin:window|get_all_windows': () => ['main'],
    'plugin:fs|exists': (a) => files.has(a.path),
    'plugin:fs|read_text_file': (a) => (files.has(a.path) ? files.get(a.path) : missing(a.path)),
    'plugin:fs|write_text_file': (a) => { files.set(a.path, String(a.contents)); return null; },
    'plugin:fs|rename': (a) => {
      if (!files.has(a.oldPath)) return missing(a.oldPath);
      files.set(a.newPath, files.get(a.oldPath));
      files.delete(a.oldPath);
      return null;
    },
    'plugin:fs|remove': (a) => (files.delete(a.path) ? null : missing(a.path)),
    'plugin:fs|mkdir': () => null,
    // The game's host information, for a page that asks it itself (an older build's).
    'plugin:http|fetch': () => 1,
    'plugin:http|fetch_send': (a) => ({ rid: a.rid, status: 200, headers: [['content-type', 'application/json']] }),
    'plugin:http|fetch_cancel': () => null,
    'plugin:websocket|connect': (a) => Promise.reject(`CONNECTION_FAILED: ${a.url}`),
    'plugin:updater|check': () => null,
    ftms_connect: () => { connect(); return null; },
    ftms_is_connected: () => belt.connected,
    ftms_disconnect: () => null,
    ftms_get_state: () => (belt.connected ? ftmsState() : null),
    ftms_get_machine_features: () => (belt.connected ? ['TotalDistanceSupported', 'StepCountSupported',
      'ElapsedTimeSupported'] : null),
    ftms_get_target_setting_features: () => (belt.connected ? ['SpeedTargetSettingSupported'] : null),
    ftms_get_supported_speed_range: () => (belt.connected ? RANGE : null),
    ftms_send_reset: () => { Object.assign(belt, { running: false, speed: 0, target: null }); changed({ type: 'Reset' }); return null; },
    ftms_send_stop: () => { Object.assign(belt, { running: false, speed: 0 }); changed({ type: 'StoppedOrPausedByUser', params: 'Stop' }); return null; },
    ftms_send_pause: () => { Object.assign(belt, { speed: 0 }); changed({ type: 'StoppedOrPausedByUser', params: 'Pause' }); return null; },
    ftms_send_start: () => {
      Object.assign(belt, { running: true, speed: belt.target ?? RANGE.min_speed });
      changed({ type: 'StartedOrResumedByUser' });
      return null;
    },
    ftms_send_set_target_speed: (a) => {
      belt.target = a.speed;
      if (belt.running) belt.speed = a.speed;
      changed({ type: 'TargetSpeedChanged', params: a.speed });
      return null;
    },
    walking_pad_is_connected: () => false,
    walking_pad_get_status: () => null,
    walking_pad_get_supported_speed_range: () => null,
    walking_pad_disconnect: () => null,
    start_osc_server: () => '0.0.0.0:9010',
    stop_osc_server: () => null,
    set_osc_receive_address_whitelist: () => null,
    get_vrchat_osc_address: () => GAME_OSC,
    get_vrchat_oscquery_address: () => GAME_OSCQUERY,
    get_vrchat_osc_available: () => true,
    set_vrchat_avatar_parameters: () => true,
    osc_send_command: () => true,
    openvr_status: () => 'Inactive',
    game_input_set_treadmill_speed: () => null,
    game_input_set_treadmill_max_speed: () => null,
    game_input_set_autowalk: () => null,
    game_input_center_hmd_yaw: () => null,
    game_input_compensate_hmd_yaw: () => null,
    game_input_set_speed_multiplier: () => null,
    game_input_set_input_mode: () => null,
    game_input_get_input_mode: () => 'VRChatOSC',
    game_input_virtual_gamepad_disconnect: () => null,
    ws_start_server: () => {
      setTimeout(() => {
        deliver('web-socket-server-status-updated-event', 'Started');
        deliver('web-socket-server-port-updated-event', 1337);
      });
      return null;
    },
    ws_stop_server: () => null,
    ws_get_server_status: () => 'Stopped',
    ws_get_server_port: () => 0,
    ws_disconnect_clients: () => null,
  };

  const invoke = (cmd, payload = {}) => {
    const answer = answers[cmd];
    if (!answer) {
      note(`no answer for ${cmd}`);
      return Promise.reject(`Command ${cmd} not found`);
    }
    try {
      return Promise.resolve(answer(payload));
    } catch (error) {
      return Promise.reject(String(error));
    }
  };

  Object.defineProperty(window, '__QUELMO_IPC__', {
    value: Object.freeze({
      label: 'main',
      os: Object.freeze({ type: 'linux', version: '12' }),
      // The level the app gives its page (Info): records below it are not even sent.
      logLevel: 3,
      invoke,
      on(event, callback) {
        const id = nextId++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, callback);
        return id;
      },
      off(event, id) {
        listeners.get(event)?.delete(id);
      },
    }),
  });

  // The headset runtime's status, as its absent runtime is checked every 3 s.
  setInterval(() => deliver('open-vr-status-updated-event', 'Inactive'), 3000);

  if (STAND_IN.scenario === 'walking') {
    const enable = (on) => deliver('osc-message-received-event',
      { address: '/Quelmo/Treadmill/Enable', values: [{ kind: 'boolean', value: on ? 'true' : 'false' }] });
    const starter = setInterval(() => {
      if (belt.running) {
        clearInterval(starter);
        note('walking');
        return;
      }
      if (!belt.connected || !listening('osc-message-received-event')) return;
      enable(false);
      setTimeout(() => enable(true), 200);
    }, 1000);
  }
})();
