-- Example SITECHAN rows (works on SQLite and PostgreSQL): one station with three
-- broadband channels at 20 samples per second, location code 00, and a long-period
-- channel at 1 sample per second without a location code ('??').
INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE, DESCR) VALUES ('ABC', 'BHZ', 20.0, '00', 'broadband vertical');
INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE, DESCR) VALUES ('ABC', 'BHN', 20.0, '00', 'broadband north');
INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE, DESCR) VALUES ('ABC', 'BHE', 20.0, '00', 'broadband east');
INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE, DESCR) VALUES ('ABC', 'LHZ', 1.0, '??', 'long period vertical');
