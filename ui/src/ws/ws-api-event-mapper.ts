// The payloads of the API's state events, built from the services' values with their keys in
// the wire order. Values are copied as held: km/h and metres whatever the display units.
import type { GameInputConfig } from '../game_input/ports';
import type { SessionStats } from '../stats/ports';
import type { TreadmillState } from '../treadmill/ports';

export class WsApiEventMapper {
  static mapTreadmillStateToWSUpdateEvent(state: TreadmillState) {
    return {
      connected: state.connected,
      running: state.running,
      currentSpeed: state.currentSpeed,
      targetSpeed: state.targetSpeed,
      userSpeedLimit: state.userSpeedLimit,
      deviceSpeedRange: {
        min: state.deviceSpeedRange.min,
        max: state.deviceSpeedRange.max,
        step: state.deviceSpeedRange.step,
      },
      stepsSupported: state.stepsSupported,
      distanceSupported: state.distanceSupported,
    };
  }

  static mapGameInputConfigToWSUpdateEvent(config: GameInputConfig) {
    return {
      enabled: config.autowalkEnabled,
      speed: config.speedMultiplier,
      inputMode: config.mode,
      yawLock: config.compensateHmdYaw,
    };
  }

  static mapSessionStatsToWSUpdateEvent(stats: SessionStats) {
    return { steps: stats.totalSteps, distance: stats.totalDistance };
  }
}
