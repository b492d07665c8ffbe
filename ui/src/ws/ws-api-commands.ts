// The twelve commands of the WebSocket API. Speeds, limits and the statistics reset are
// requests to the treadmill service, which alone decides what the belt does: the API never
// moves the belt further than the panel's own controls can.
import { logDebug, logWarn } from '../bridge/log';
import { roundHalfUp } from '../lib/numbers';
import { WsApiCommandHandler, type WsApiHost } from './ws-api-command-handler';
import { WsApiEventMapper } from './ws-api-event-mapper';
import { type WsApiCommandMessage, type WsApiEventType, clientText, isWsApiEventType } from './ws-api-protocol';

/** Between two ResetStatistics requests, from any clients together. */
export const RESET_STATISTICS_INTERVAL_MS = 2000;

/**
 * Changes the calling client's subscriptions, only once every name in the payload is known.
 * Every change is made before anything is awaited: the client's disconnect may be handled
 * during a wait, and a change made after it would bring back the entry it removed.
 */
abstract class SubscriptionHandler extends WsApiCommandHandler {
  protected abstract change(clientId: string, type: WsApiEventType): void;
  protected abstract logLine(clientId: string, type: WsApiEventType): string;

  async handle(clientId: string, { payload }: WsApiCommandMessage) {
    const value = this.parsePayload(payload);
    const arrayText = 'requires an array of event types as its payload.';
    if (!Array.isArray(value)) throw this.refusal(arrayText);
    if (value.length === 0) throw this.refusal('requires at least one event type in the payload.');
    if (!value.every((name) => typeof name === 'string')) throw this.refusal(arrayText);
    const unknown = value.find((name) => !isWsApiEventType(name));
    if (unknown !== undefined) {
      throw this.refusal(`can only be called with valid event names: '${clientText(unknown)}' is not a known event.`);
    }
    const types = value as WsApiEventType[];
    for (const type of types) this.change(clientId, type);
    for (const type of types) await logDebug(this.logLine(clientId, type));
  }
}

class EventSubscribe extends SubscriptionHandler {
  command() {
    return 'EventSubscribe';
  }
  protected change(clientId: string, type: WsApiEventType) {
    this.ws.subscribeClientToEvent(clientId, type);
  }
  protected logLine(clientId: string, type: WsApiEventType) {
    return `Subscribing websocket client '${clientId}' to '${type}' event`;
  }
}

class EventUnsubscribe extends SubscriptionHandler {
  command() {
    return 'EventUnsubscribe';
  }
  protected change(clientId: string, type: WsApiEventType) {
    this.ws.unsubscribeClientFromEvent(clientId, type);
  }
  protected logLine(clientId: string, type: WsApiEventType) {
    return `Unsubscribing websocket client '${clientId}' from '${type}' event`;
  }
}

abstract class TreadmillHandler extends WsApiCommandHandler {
  protected get treadmill() {
    return this.ws.sources.treadmill;
  }

  protected answerState(clientId: string, refId: string | null): Promise<void> {
    const payload = WsApiEventMapper.mapTreadmillStateToWSUpdateEvent(this.treadmill.state);
    return this.ws.emitResponse(clientId, 'TreadmillStateUpdated', payload, refId);
  }
}

class SetTargetSpeed extends TreadmillHandler {
  command() {
    return 'SetTargetSpeed';
  }
  async handle(clientId: string, { payload, refId }: WsApiCommandMessage) {
    this.treadmill.requestTarget(this.numberPayload(payload));
    const speed = this.treadmill.state.targetSpeed;
    await logDebug(`WebSocket command '${this.command()}' setting target speed to ${speed}km/h`);
    await this.answerState(clientId, refId);
  }
}

class SetSpeedLimit extends TreadmillHandler {
  command() {
    return 'SetSpeedLimit';
  }
  async handle(clientId: string, { payload, refId }: WsApiCommandMessage) {
    this.treadmill.requestLimit(this.numberPayload(payload));
    const limit = this.treadmill.state.userSpeedLimit;
    await logDebug(`WebSocket command '${this.command()}' setting speed limit to ${limit}km/h`);
    await this.answerState(clientId, refId);
  }
}

abstract class GameInputHandler extends WsApiCommandHandler {
  protected get gameInput() {
    return this.ws.sources.gameInput;
  }

  protected answerConfig(clientId: string, refId: string | null): Promise<void> {
    const payload = WsApiEventMapper.mapGameInputConfigToWSUpdateEvent(this.gameInput.state);
    return this.ws.emitResponse(clientId, 'AutoWalkSettingsUpdated', payload, refId);
  }
}

/** Sets a game-input flag, or toggles it when the payload holds none. */
abstract class FlagToggle extends GameInputHandler {
  /** How the log lines name the flag. */
  protected abstract readonly flag: string;
  protected abstract current(): boolean;
  protected abstract set(value: boolean): void;

  async handle(clientId: string, { payload, refId }: WsApiCommandMessage) {
    const value = this.flagPayload(payload);
    await logDebug(
      value === null
        ? `WebSocket command '${this.command()}' toggling ${this.flag}`
        : `WebSocket command '${this.command()}' setting ${this.flag} to ${value}`,
    );
    this.set(value ?? !this.current());
    await this.answerConfig(clientId, refId);
  }
}

class ToggleAutoWalk extends FlagToggle {
  protected readonly flag = 'auto walk';
  command() {
    return 'ToggleAutoWalk';
  }
  protected current() {
    return this.gameInput.state.autowalkEnabled;
  }
  protected set(value: boolean) {
    this.gameInput.setAutowalk(value);
  }
}

class ToggleYawLock extends FlagToggle {
  protected readonly flag = 'yaw lock';
  command() {
    return 'ToggleYawLock';
  }
  protected current() {
    return this.gameInput.state.compensateHmdYaw;
  }
  protected set(value: boolean) {
    this.gameInput.setCompensateHmdYaw(value);
  }
}

class SetAutoWalkSpeed extends GameInputHandler {
  command() {
    return 'SetAutoWalkSpeed';
  }
  async handle(clientId: string, { payload, refId }: WsApiCommandMessage) {
    this.gameInput.setSpeedMultiplier(roundHalfUp(this.numberPayload(payload), 3));
    const multiplier = this.gameInput.state.speedMultiplier;
    await logDebug(`WebSocket command '${this.command()}' setting auto walk speed multiplier to ${multiplier}x`);
    await this.answerConfig(clientId, refId);
  }
}

class CenterYawLock extends GameInputHandler {
  command() {
    return 'CenterYawLock';
  }
  async handle() {
    await logDebug(`WebSocket command '${this.command()}' centering yaw lock`);
    await this.gameInput.centerHmdYaw();
  }
}

class ResetStatistics extends WsApiCommandHandler {
  /** When the last accepted request came, ms since the epoch. */
  lastInvoked = 0;

  command() {
    return 'ResetStatistics';
  }
  async handle() {
    // Checked and set before anything is awaited, so two requests cannot both pass.
    const now = Date.now();
    if (now - this.lastInvoked < RESET_STATISTICS_INTERVAL_MS) {
      await logWarn(`WebSocket command '${this.command()}' was called again too quickly. Ignoring request.`);
      return;
    }
    this.lastInvoked = now;
    await logDebug(`WebSocket command '${this.command()}' resetting statistics`);
    await this.ws.sources.treadmill.resetStatistics();
  }
}

class GetTreadmillState extends TreadmillHandler {
  command() {
    return 'GetTreadmillState';
  }
  handle(clientId: string, { refId }: WsApiCommandMessage) {
    return this.answerState(clientId, refId);
  }
}

class GetAutoWalkSettings extends GameInputHandler {
  command() {
    return 'GetAutoWalkSettings';
  }
  handle(clientId: string, { refId }: WsApiCommandMessage) {
    return this.answerConfig(clientId, refId);
  }
}

class GetStatistics extends WsApiCommandHandler {
  command() {
    return 'GetStatistics';
  }
  handle(clientId: string, { refId }: WsApiCommandMessage) {
    const payload = WsApiEventMapper.mapSessionStatsToWSUpdateEvent(this.ws.sources.stats.state);
    return this.ws.emitResponse(clientId, 'StatisticsUpdated', payload, refId);
  }
}

/** One handler per command, in the order a command's name is looked up. */
export function createCommandHandlers(ws: WsApiHost): WsApiCommandHandler[] {
  return [
    new EventSubscribe(ws),
    new EventUnsubscribe(ws),
    new SetTargetSpeed(ws),
    new SetSpeedLimit(ws),
    new ToggleAutoWalk(ws),
    new SetAutoWalkSpeed(ws),
    new ToggleYawLock(ws),
    new CenterYawLock(ws),
    new ResetStatistics(ws),
    new GetTreadmillState(ws),
    new GetAutoWalkSettings(ws),
    new GetStatistics(ws),
  ];
}
