// What the API reads and changes of the treadmill, game-input and statistics services. The belt
// moves only through the treadmill service's requests.
import type { GameInputControl } from '../game_input/ports';
import type { StatsReader } from '../stats/ports';
import type { TreadmillControl } from '../treadmill/ports';

export interface WsApiSources {
  treadmill: TreadmillControl;
  gameInput: GameInputControl;
  stats: StatsReader;
}
